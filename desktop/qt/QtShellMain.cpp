// The entry point of the Qt shell module, which the agent loads only when it runs with a display,
// so a headless agent never maps Qt.

#include <QApplication>

#include "desktop/AgentRunner.h"
#include "desktop/qt/QtDesktop.h"
#include "desktop/qt/QtShellEntry.h"
#include "outlook/DefaultAccount.h"
#include "settings/Config.h"
#include "settings/Log.h"

extern "C" int quillary_qt_shell_main(int argc, char** argv, int once) {
    using namespace quillary::desktop;
    QApplication application(argc, argv);
    AgentContext context;
    QtDesktop desktop(context.bundle);
    desktop.handleTerminationSignals();
    Backend backend{desktop.mainQueue(), desktop.ui(), desktop.services(),
                    [&desktop] { desktop.run(); }};
    return runAgent(context, backend, once != 0);
}

extern "C" void quillary_qt_shell_shared_state(const void* state[3]) {
    state[0] = &quillary::sharedConfig();
    state[1] = &quillary::capturedLog();
    state[2] = &quillary::defaultAccount();
}
