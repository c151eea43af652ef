#pragma once

/// The module file of the Qt shell, relative to the folder of the agent's executable.
#define QUILLARY_QT_SHELL_RELATIVE_PATH "../lib/quillary-agent/libquillary-qt-shell.so"

/// The module's entry point: runs the whole agent with the Qt shell and returns the exit status.
/// `once` as for --once.
extern "C" __attribute__((visibility("default"))) int quillary_qt_shell_main(int argc, char** argv,
                                                                             int once);
using QuillaryQtShellMain = int (*)(int argc, char** argv, int once);

/// The process-wide state as the module's code sees it: the addresses of `sharedConfig`, the
/// captured log and `defaultAccount`, in that order. A module that carried its own copy of the
/// core would answer other addresses than the executable's.
extern "C" __attribute__((visibility("default"))) void quillary_qt_shell_shared_state(
    const void* state[3]);
using QuillaryQtShellSharedState = void (*)(const void* state[3]);
