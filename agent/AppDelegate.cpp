/*
 * Carries the agent from launch to exit: it builds the status menu, waits for the accessibility
 * permission, then starts the update engine once and keeps it ticking. Updates begin from the
 * first start, the repeating timer or the menu, and these paths meet in updateSignatures(). The
 * timers and the permission observer are held in members, so that the destructor can withdraw them
 * before the object they call back is gone. The menu is ready before the permission is there, so
 * its commands can be chosen while the engine still waits.
 */
#include "agent/AppDelegate.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "agent/PendingApply.h"
#include "platform/Files.h"
#include "server/NetworkService.h"
#include "settings/Log.h"
#include "settings/UpdateTimer.h"

namespace quillary {

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
}  // namespace

// Throws FatalStartupError when either window controller is missing, so openConfig() can use its
// window without a null test. The two controllers receive a function rather than a Config
// reference, which lets them ask for the configuration when they need it.
AppDelegate::AppDelegate(platform::Platform& platform, ScriptObjectProvider& scripts,
                         ConfigProvider config)
    : makeNetworkService([this] {
          // The lambda only stores `this` and reads platform_ and the configuration when called.
          // That is why it may stand ahead of platform_ in this list, but it must not be called
          // before construction is over.
          return std::make_unique<NetworkService>(platform_.mainQueue, this->config(),
                                                  platform_.bundle);
      }),
      platform_(platform),
      scripts_(scripts),
      configProvider_(std::move(config)),
      applyController_([this]() -> const Config& { return this->config(); }, scripts),
      configController_([this]() -> const Config& { return this->config(); },
                        platform.userDefaults),
      statusItem_(platform.ui.makeStatusItem()),
      applyWindow_(platform.ui.makeWindowController("ApplyWindowController", applyController_)),
      configWindow_(platform.ui.makeWindowController("ConfigWindowController", configController_)),
      shouldLaunchAtLogin_(platform.loginItem.isInstalled()),
      launchMenuItem_(platform::MenuItem::item("")) {
    // The user answered the dialog: nothing is left to offer after a restart.
    applyController_.onAnswered = [this] { PendingApply::clear(platform_.userDefaults); };
    // The engine sits behind a shared pointer so that copies of the function continue one sequence
    // instead of each repeating it, and so that the lambda can advance it without being mutable.
    // The values lie in [0, 1).
    random = [engine = std::make_shared<std::mt19937_64>(std::random_device{}())] {
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
    if (!applyWindow_)
        throw FatalStartupError("no window for the identifier ApplyWindowController");
    if (!configWindow_)
        throw FatalStartupError("no window for the identifier ConfigWindowController");
}

// An entry still queued after this point would call into a destroyed object. Empty members stand
// for what was not armed or is already done: firstUpdate_ is reset by its own callback, and the
// observer by startAppEngine().
AppDelegate::~AppDelegate() {
    if (updateTimer_) platform_.mainQueue.cancel(*updateTimer_);
    if (firstUpdate_) platform_.mainQueue.cancel(*firstUpdate_);
    if (retryTimer_) platform_.mainQueue.cancel(*retryTimer_);
    if (accessibilityObserver_) platform_.accessibility.removeObserver(*accessibilityObserver_);
}

// With the permission in place the engine starts here; otherwise it starts later, by way of
// accessibilityPermissionReceived(). The menu is built ahead of that decision because the wait for
// the user may be long.
void AppDelegate::applicationDidFinishLaunching() {
    const auto& bundle = platform_.bundle;
    log("--------------- " + bundle.name() + " Version " + bundle.shortVersion() + "." +
        bundle.version() + " ---------------");
    log("Operating system is " + platform_.system.operatingSystemText());
    log("The current user is " + platform_.system.loginName());
    if (auto computer = platform_.system.computerName())
        log("The current computer is " + *computer);
    setLoading(false);
    constructMenu();

    if (platform_.accessibility.isProcessTrusted()) {
        log("Accessibility permission is set up correctly");
        startAppEngine();
        return;
    }
    log("Waiting for accessibility permission");
    // Passing true asks the system to prompt the user. The returned state is not needed, since the
    // observer added next reacts to the change.
    checkAccessibilityPermission(true);
    accessibilityObserver_ = platform_.accessibility.addTrustChangedObserver(
        [this] { accessibilityPermissionReceived(); });
}

void AppDelegate::applicationWillTerminate() {
    // An update that finished as the main loop stopped still tells its end.
    if (update_) update_->endNow();
    log("Exiting");
}

bool AppDelegate::checkAccessibilityPermission(bool prompt) {
    const bool trusted = platform_.accessibility.isProcessTrustedWithPrompt(prompt);
    log(std::string("Application is granted accessibility permission: ") + text(trusted));
    return trusted;
}

void AppDelegate::accessibilityPermissionReceived() {
    log("Accessibility permission received");
    // startAppEngine() removes the observer that is calling this method, so the start is put off
    // through the main queue instead of running inside the notification. Two notifications in
    // quick succession post two starts, and engineStarted_ stops the second.
    platform_.mainQueue.postAfter(platform::MainQueue::Seconds(0.5), [this] { startAppEngine(); });
}

void AppDelegate::startAppEngine() {
    // The notification can come more than once; one engine is enough.
    if (engineStarted_) {
        log("Warning: app engine already started; ignoring another start");
        return;
    }
    // Set before the work begins, so that a start arriving while this one is under way is turned
    // down as well.
    engineStarted_ = true;
    log("Starting app engine");
    if (accessibilityObserver_) {
        platform_.accessibility.removeObserver(*accessibilityObserver_);
        accessibilityObserver_.reset();
    }
    Config& settings = config();
    settings.logSettings();
    // Said before the first update starts, so it is not part of that update's deployment log.
    const float minutes = settings.get<ConfigKey::UpdateFrequency>();
    const double interval = updateTimerSeconds(minutes);
    // The product is formed in float and then widened, to compare with an interval that was taken
    // over unchanged: a frequency of 60 gives 3600 on both sides and no warning. A NaN compares
    // unequal to everything, so it is reported too.
    if (interval != static_cast<double>(minutes * 60.0f)) {
        log("Warning: UpdateFrequency of " + config_text::formatFloat(minutes) +
            " minutes cannot time the updates; the update timer runs every " +
            config_text::formatFloat(static_cast<float>(interval / 60.0)) + " minutes instead");
    }
    // Known before the first update ends, which may arm a retry short of the first tick.
    updateTimerInterval_ = interval;
    // An estimate of the first tick: the timer itself is armed further down, so the real tick
    // comes slightly later. The cast cuts the seconds to whole ticks of the steady clock.
    nextTick_ = platform_.mainQueue.clockTime() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    platform::MainQueue::Seconds(interval));
    // A delay of zero or less starts the first update within this call, before the repeating timer
    // is armed.
    if (firstUpdateDelay > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", firstUpdateDelay);
        log(std::string("The first update after the restart waits ") + seconds +
            " seconds, so that agents restarted together do not ask the server at once");
        firstUpdate_ =
            platform_.mainQueue.postAfter(platform::MainQueue::Seconds(firstUpdateDelay), [this] {
                // This entry has now run, so the destructor must no longer find it to cancel.
                firstUpdate_.reset();
                updateSignatures(UpdateTrigger::start);
            });
    } else {
        updateSignatures(UpdateTrigger::start);
    }

    // The interval counts from here and not from the end of the first update. With a first delay
    // of 30 seconds and an interval of 3600, the first update starts after about 30 seconds and
    // the first tick still comes after about 3600.
    updateTimer_ = platform_.mainQueue.scheduleRepeating(platform::MainQueue::Seconds(interval),
                                                         [this] { autoUpdateSignatures(); });
}

// Moves nextTick_ on before the update starts, so that whatever this update compares with it sees
// the tick to come and not the one just reached.
void AppDelegate::autoUpdateSignatures() {
    if (updateTimerInterval_)
        nextTick_ = platform_.mainQueue.clockTime() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        platform::MainQueue::Seconds(*updateTimerInterval_));
    updateSignatures(UpdateTrigger::timer);
}

// The change is logged even when the status item has no button to draw the icon on.
void AppDelegate::setLoading(bool loading) {
    log(std::string("Loading in progress: ") + text(loading));
    if (statusItem_->hasButton())
        statusItem_->setImage(loading ? "menu_icon_progress" : "menu_icon");
}

// The Show settings are read while the menu is built, so a later change to them shows only once
// this method runs again.
void AppDelegate::constructMenu() {
    using platform::MenuItem;
    log("Constructing menu");
    auto menu = std::make_shared<platform::Menu>();
    menu->add(MenuItem::item(platform_.bundle.name(), {}, "applicationName"));
    menu->addSeparator();
    log("Adding Update Signatures option");
    menu->add(MenuItem::item(
        "Update Signatures", [this](MenuItem&) { updateSignatures(true); }, "updateSignatures"));
    // When this entry is hidden, launchMenuItem_ remains the untitled item made in the constructor
    // and is not part of the menu.
    if (config().get<ConfigKey::ShowLaunchAtLogon>()) {
        log("Adding Launch Automatically at Login option");
        launchMenuItem_ = MenuItem::item(
            "Launch Automatically at Login", [this](MenuItem& sender) { launchAtLogin(sender); },
            "launchAtLogin");
        launchMenuItem_->setChecked(shouldLaunchAtLogin_);
        menu->add(launchMenuItem_);
    }
    menu->addSeparator();
    // Each optional entry in this part brings its own separator, so hiding one removes its line
    // too and no two separators meet.
    if (config().get<ConfigKey::ShowConfigurationMenu>()) {
        log("Adding Configure option");
        menu->add(MenuItem::item(
            "Configure", [this](MenuItem&) { openConfig(); }, "configure"));
        menu->addSeparator();
    }
    if (config().get<ConfigKey::ShowViewLogMenu>()) {
        log("Adding View Logs option");
        menu->add(MenuItem::item(
            "View Logs", [this](MenuItem&) { viewLogs(); }, "viewLogs"));
        menu->addSeparator();
    }
    log("Adding About option");
    menu->add(MenuItem::item(
        "About", [this](MenuItem&) { about(); }, "about"));
    menu->addSeparator();
    if (config().get<ConfigKey::ShowExitMenu>()) {
        log("Adding Exit option");
        menu->add(MenuItem::item(
            "Exit", [this](MenuItem&) { exit(); }, "exit"));
    }
    // Handed over last, so the status item does not get a half-built menu.
    statusItem_->setMenu(std::move(menu));
}

// Works as a toggle on shouldLaunchAtLogin_, which changes only after the login item was really
// installed or removed. After a failure the next click therefore tries the same change again.
void AppDelegate::launchAtLogin(platform::MenuItem& sender) {
    log("Launch Automatically at Login selected");
    const bool wanted = !shouldLaunchAtLogin_;
    auto changed = wanted ? platform_.loginItem.install() : platform_.loginItem.remove();
    if (!changed) {
        log("Error: cannot change the login item: " + changed.error().describe());
    } else {
        shouldLaunchAtLogin_ = wanted;
    }
    // Done on failure as well, so that the check mark keeps matching the remembered state.
    sender.setChecked(shouldLaunchAtLogin_);
}

void AppDelegate::openConfig() {
    log("Configuration menu selected");
    // An application that lives in the menu bar is usually not the active one, and its window
    // could otherwise open behind others.
    platform_.desktop.activateIgnoringOtherApps();
    // Centred on the first showing only; doing it each time would undo a move by the user.
    if (configWindowFirstShow_) {
        configWindow_->center();
        configWindow_->setRestorable(true);
        configWindowFirstShow_ = false;
    }
    configWindow_->showWindow();
}

void AppDelegate::viewLogs() {
    log("View Logs menu selected");
    const std::filesystem::path& file = logFilePath();
    if (platform_.desktop.openFile(file)) return;
    // A failure here is ignored, as the menu's other commands do: the entry says where the log
    // is, and no alert interrupts the user for it.
    log("Error: no application could open the log file " + file.string());
}

void AppDelegate::about() {
    log("About menu selected");
    platform_.desktop.activateIgnoringOtherApps();
    const auto& bundle = platform_.bundle;
    std::string credits;
    // The credits are optional: if the file is missing or cannot be read, the panel still opens
    // with an empty text.
    if (auto file = bundle.resourcePath("Credits", {".txt"}))
        if (auto content = platform::readWholeFile(*file, 65536)) credits = *content;
    platform_.desktop.showAboutPanel(platform::AboutInfo{
        bundle.name(), bundle.shortVersion() + " (" + bundle.version() + ")", credits});
}

// Only asks the desktop to terminate; ending an update that is still held is left to
// applicationWillTerminate().
void AppDelegate::exit() {
    log("Exit menu selected");
    platform_.desktop.terminate();
}

}  // namespace quillary
