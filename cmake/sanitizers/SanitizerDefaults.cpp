// Run-time options and suppressions of the sanitizers, built into every program of a sanitizer
// build (tests, tools run by the build, the application), so that no run needs environment
// variables. Options given in ASAN_OPTIONS and the like still override these.

extern "C" {

#if defined(TAVELO_SANITIZE_ADDRESS)
const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Qt 5.15's offscreen platform plugin never frees its screens (QOffscreenIntegration), and
// Qt Quick Controls 2's SplitView never frees the handle items it creates, nor what their
// bindings and images hold (QQuickSplitViewPrivate::createHandleItem). Qt is built without
// frame pointers, so such stacks end inside Qt's own libraries: what the Gui, QML and Quick
// libraries allocate is suppressed. The price: a leak of ours whose stack passes through them
// (an invokable called from QML) is hidden as well; leaks through Qt Core stay reported.
const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Qml.so\n"
           "leak:libQt5Quick.so\n"
           "leak:libQt5QuickTemplates2.so\n";
}
#endif

#if defined(TAVELO_SANITIZE_THREAD)
// Qt is not built with ThreadSanitizer: its own threads (QtTest's watchdog, the QML engine's
// loaders) synchronise through code TSan cannot see, so interceptor calls from its modules are
// ignored.
const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1";
}

// Qt 5's QMutex and its event queues synchronise through atomics compiled into libQt5Core,
// which ThreadSanitizer cannot see. A value handed to the GUI thread by a queued call
// (GuiMbusEntity::postToGuiThread, and the closures backOnGuiThread, GuiMbusEntity::post and
// callOnGuiThread build for it, and the command line's runOnBusThread) or copied for a queued
// signal (QMetaType::create, destroyed by QMetaType::destroy on the receiving thread) is
// therefore reported as a race between the sender's copy and the receiver's use, although the
// queue orders them. A closure built for backOnGuiThread before the call (its "gone" branch)
// shows only the file of that helper on the receiving side, hence the file too. Only these
// hand-offs are suppressed; what either side does with shared state beyond the handed value
// stays checked.
const char* __tsan_default_suppressions()
{
    return "race:GuiMbusEntity::postToGuiThread\n"
           "race:GuiMbusEntity::post\n"
           "race:backOnGuiThread\n"
           "race:viewmodel/GatewayCompletion.h\n"
           "race:callOnGuiThread\n"
           "race:runOnBusThread\n"
           "race:QMetaType::create\n"
           "race:QMetaType::destroy\n";
}
#endif

} // extern "C"
