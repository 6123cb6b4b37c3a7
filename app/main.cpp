/// kinetape: the desktop program. One QApplication, the one event loop on its Qt driver, the
/// system clipboard, and the capture window.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QImage>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/automation/camdesk_bus.h"
#include "app/automation/camdesk_identity.h"
#include "app/automation/installed_servers.h"
#include "app/capture/main_form.h"
#include "app/capture/sound/audio_sink.h"
#include "app/scenesearch/gap_search_form.h"
#include "app/services/web_links.h"
#include "engine/streva.h"
#include "platform/com/combase.h"
#include "platform/media/renderers.h"
#include "platform/registry/registry.h"
#include "platform/window/clipboard.h"
#include "platform/window/debug.h"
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
    const std::string_view option = argc == 2 ? argv[1] : "";
    if (option == "--automation-info") {
        std::fputs(kt::automation::AutomationInfo().c_str(), stdout);
        return 0;
    }
    // Started by the session bus for an automation client: the window opens on the first call.
    const bool byBus = option == "--automation";
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kinetape"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kinetape"));
    if (!kt::window::StartEventLoop(kt::window::Driver::Qt)) return 1;
    kt::window::SetSystemClipboardSink(ToSystemClipboard);
    // The preview's sound, through the desktop's sound server; silent without one.
    auto sound = std::make_shared<kt::app::QtAudioOutput>();
    kt::media::SetAudioOutput(sound);
    struct SoundOff {
        ~SoundOff() { kt::media::SetAudioOutput(nullptr); }
    } soundOff;
    ChooseClassStore();
    kt::automation::RegisterInstalledServers();
    kt::services::EnsureBrowserRegistered();

    std::unique_ptr<kt::app::MainForm> form;
    bool loadFailed = false;
    auto window = [&]() -> kt::app::MainForm* {
        if (form || loadFailed) return form.get();
        form = std::make_unique<kt::app::MainForm>();
        form->Closed = [] { QCoreApplication::quit(); };
        kt::app::GapSearchForm::Attach(*form);
        if (!form->Form_Load()) {
            form.reset();
            loadFailed = true;
            QCoreApplication::exit(1);  // once the failed call has been answered
        }
        return form.get();
    };
    if (!byBus && !window()) return 1;

    kt::automation::Camdesk camdesk(window);
    kt::automation::CamdeskBus bus(camdesk);
    QDBusConnection session = QDBusConnection::sessionBus();
    if (std::string why; !bus.Register(session, &why)) {
        const std::string line =
            std::string("kinetape: no automation on the session bus: ") + why + "\n";
        if (byBus) {
            std::fputs(line.c_str(), stderr);
            return 1;
        }
        OutputDebugStringA(line.c_str());
    }
    return QApplication::exec();
}
