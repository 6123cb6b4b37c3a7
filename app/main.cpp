/// kinetape: the desktop program. One QApplication, the one event loop on its Qt driver, the
/// system clipboard, and the capture window.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <climits>
#include <cstdlib>

#include "app/capture/main_form.h"
#include "app/scenesearch/gap_search_form.h"
#include "app/services/web_links.h"
#include "engine/streva.h"
#include "platform/com/combase.h"
#include "platform/registry/registry.h"
#include "platform/window/clipboard.h"
#include "platform/window/eventloop.h"

namespace {

std::string RealPath(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

/// A program run from the build tree that built it finds the classes there when the user's
/// store has no usable registration of the engine (KT_REGISTRY_DIR, when set, always wins).
void ChooseClassStore() {
#if defined(KT_BUILD_PROGRAM) && defined(KT_BUILD_REGISTRY)
    if (const char* dir = std::getenv("KT_REGISTRY_DIR"); dir && *dir) return;
    const std::string self = RealPath("/proc/self/exe");
    if (self.empty() || self != RealPath(KT_BUILD_PROGRAM)) return;
    const std::string engine = kt::com::InprocServerPath(CLSID_VideoCapture);
    if (!engine.empty() && ::access(engine.c_str(), R_OK) == 0) return;
    ::setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 1);
    RegistryResetForTests(nullptr);
#endif
}

/// Puts the engine's clipboard bitmaps on the desktop's clipboard.
void ToSystemClipboard(const kt::window::Image& image) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (image.empty()) {
        clipboard->clear();
        return;
    }
    const QImage picture(image.pixels.data(), image.width, image.height, image.width * 4,
                         QImage::Format_RGB32);
    clipboard->setImage(picture.copy());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kinetape"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kinetape"));
    if (!kt::window::StartEventLoop(kt::window::Driver::Qt)) return 1;
    kt::window::SetSystemClipboardSink(ToSystemClipboard);
    ChooseClassStore();
    kt::services::EnsureBrowserRegistered();

    kt::app::MainForm form;
    form.Closed = [] { QCoreApplication::quit(); };
    kt::app::GapSearchForm::Attach(form);
    if (!form.Form_Load()) return 1;
    return QApplication::exec();
}
