/*
 * Plays short sounds through QSoundEffect: three built-in effects from the compiled-in sound
 * resources, or a readable local file. Both paths end in one SoundPlayer, found by object name
 * among the application's direct children and created on first use, which keeps one effect per URL
 * for reuse. StopAll stops the effects of a player that already exists and never creates one.
 */
#include "ui/common/sounds.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSoundEffect>

// Q_INIT_RESOURCE has to be called outside any namespace, hence this free function.
static void InitSoundResources() { Q_INIT_RESOURCE(sounds); }

namespace morvale::ui {

namespace {

// One decoded effect per source, kept for the next time; a child of the application so it ends with
// it. A handful of user files at most, but the cache is still bounded.
class SoundPlayer : public QObject {
  public:
    explicit SoundPlayer(QObject* parent) : QObject(parent) {}

    // A cached effect is stopped and played again, so a repeated sound starts over from the
    // beginning.
    void Play(const QUrl& url) {
        QSoundEffect* effect = effects_.value(url);
        if (effect == nullptr) {
            // At 16 cached effects, every effect not playing is deleted; if all 16 are playing,
            // none is removed and the cache grows past the limit.
            if (effects_.size() >= kMaxEffects) Prune();
            effect = new QSoundEffect(this);
            effect->setSource(url);
            effects_.insert(url, effect);
        } else {
            effect->stop();
        }
        effect->play();  // starts once loaded; an effect in error stays silent
    }
    void StopAll() {
        for (QSoundEffect* effect : effects_) effect->stop();
    }

  private:
    static constexpr qsizetype kMaxEffects = 16;

    void Prune() {
        for (auto it = effects_.begin(); it != effects_.end();) {
            if (!it.value()->isPlaying()) {
                delete it.value();
                it = effects_.erase(it);
            } else {
                ++it;
            }
        }
    }

    QHash<QUrl, QSoundEffect*> effects_;
};

SoundPlayer* Player() {
    QCoreApplication* app = QCoreApplication::instance();
    // Before the application exists there is no parent for the player, so PlayBuiltIn and PlayFile
    // return false.
    if (app == nullptr) return nullptr;
    auto* player = app->findChild<SoundPlayer*>(QStringLiteral("morvaleSounds"), Qt::FindDirectChildrenOnly);
    if (player == nullptr) {
        player = new SoundPlayer(app);
        player->setObjectName(QStringLiteral("morvaleSounds"));
    }
    return player;
}

}  // namespace

QUrl Sounds::BuiltInUrl(std::string_view name) {
    // The static makes the resource registration happen on the first call only.
    static const bool loaded = (InitSoundResources(), true);
    (void)loaded;
    if (name == "WAVE_VISIT") return QUrl(QStringLiteral("qrc:/sounds/WAVE_VISIT.wav"));
    if (name == "WAVE_CALL") return QUrl(QStringLiteral("qrc:/sounds/WAVE_CALL.wav"));
    if (name == "WAVE_MSG") return QUrl(QStringLiteral("qrc:/sounds/WAVE_MSG.wav"));
    return {};
}

bool Sounds::PlayBuiltIn(std::string_view name) {
    const QUrl url = BuiltInUrl(name);
    SoundPlayer* player = Player();
    // An unrecognized name yields an empty URL, so the call returns false.
    if (url.isEmpty() || player == nullptr) return false;
    player->Play(url);
    return true;
}

bool Sounds::PlayFile(const QString& path) {
    const QFileInfo file(path);
    SoundPlayer* player = Player();
    // An empty, missing, directory or unreadable path returns false before any effect is made.
    if (path.isEmpty() || !file.isFile() || !file.isReadable() || player == nullptr) return false;
    player->Play(QUrl::fromLocalFile(file.absoluteFilePath()));
    return true;
}

void Sounds::StopAll() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    if (auto* player = app->findChild<SoundPlayer*>(QStringLiteral("morvaleSounds"), Qt::FindDirectChildrenOnly))
        player->StopAll();
}

}  // namespace morvale::ui
