#include "ui/workbench/visitor_images.h"

#include <array>

#include "ui/workbench/visitor_columns.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitWorkbenchResources() { Q_INIT_RESOURCE(workbench); }

namespace morvale::ui {

QIcon VisitorImage(int index) {
    // Built once: every painted cell asks for its image, and a QIcon copy is only a shared handle.
    static const std::array<QIcon, kVisitorImageCount> images = [] {
        InitWorkbenchResources();
        std::array<QIcon, kVisitorImageCount> list;
        for (int i = 0; i < kVisitorImageCount; ++i)
            list[static_cast<std::size_t>(i)] = QIcon(QStringLiteral(":/visitors/%1.svg").arg(i));
        return list;
    }();
    if (index < 0 || index >= kVisitorImageCount) return {};
    return images[static_cast<std::size_t>(index)];
}

}  // namespace morvale::ui
