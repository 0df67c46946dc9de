#include "ui/common/sounds.h"

#include <QCoreApplication>
#include <QFile>
#include <QSoundEffect>

#include <gtest/gtest.h>

#include "core/temp_dir.h"
#include "support/qt_wait.h"

namespace morvale::ui {
namespace {

// The built-in sounds are real, short PCM WAV files of this project.
TEST(Sounds, BuiltInSoundsAreWavResources) {
    for (const char* name : {"WAVE_VISIT", "WAVE_CALL", "WAVE_MSG"}) {
        const QUrl url = Sounds::BuiltInUrl(name);
        ASSERT_FALSE(url.isEmpty()) << name;
        QFile file(QLatin1Char(':') + url.path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("RIFF")) << name;
        EXPECT_EQ(bytes.mid(8, 8), QByteArray("WAVEfmt ")) << name;
        EXPECT_GT(bytes.size(), 2000) << name;
        EXPECT_LT(bytes.size(), 64000) << name;
    }
    EXPECT_TRUE(Sounds::BuiltInUrl("WAVE_OTHER").isEmpty());
}

// Playing returns at once, with or without an audio device; what cannot be played is refused.
TEST(Sounds, PlayingNeverWaits) {
    EXPECT_TRUE(Sounds::PlayBuiltIn("WAVE_CALL"));
    EXPECT_TRUE(Sounds::PlayBuiltIn("WAVE_CALL"));  // again while it may still be playing
    EXPECT_FALSE(Sounds::PlayBuiltIn("WAVE_NONE"));
    morvale::test::TempDir dir;
    EXPECT_FALSE(Sounds::PlayFile(QString::fromStdString(dir / "missing.wav")));
    EXPECT_FALSE(Sounds::PlayFile(QString()));
    morvale::test::WriteFile(dir / "bad.wav", "not a wave file");
    EXPECT_TRUE(Sounds::PlayFile(QString::fromStdString(dir / "bad.wav")));  // silence, no error

    // Qt's sample loader leaks a sample still loading when the application ends; a test that ends a
    // few milliseconds after playing would report that as ours.
    const auto effects = QCoreApplication::instance()->findChildren<QSoundEffect*>();
    EXPECT_TRUE(morvale::test::WaitUntil([&] {
        for (const QSoundEffect* effect : effects)
            if (effect->status() == QSoundEffect::Loading) return false;
        return true;
    }));
}

}  // namespace
}  // namespace morvale::ui
