#include "ui/window_application.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>
#include <boost/asio/post.hpp>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/bundle_settings.hpp"
#include "platform/executor.hpp"
#include "platform/log.hpp"
#include "account/mac_account_environment.hpp"
#include "presentation/account_store_feed.hpp"
#include "presentation/kit.hpp"
#include "presentation/window_model.hpp"
#include "ui/engine.hpp"
#include "ui/home_state.hpp"
#include "ui/low_power_state.hpp"
#include "ui/file_question_state.hpp"
#include "ui/update_view_state.hpp"
#include "updates/mac_updater.hpp"
#include "updates/update_views.hpp"
#include "ui/theme.hpp"
#include "ui/time_source.hpp"
#include "ui/pairing_overlay_state.hpp"
#include "ui/sign_in_bridge.hpp"
#include "ui/sign_in_state.hpp"
#include "ui/plan_billing_state.hpp"
#include "ui/review_pairing_view_state.hpp"
#include "review/review_pairing_scene.hpp"
#include <QDir>
#include <QFileInfo>
#include "presentation/decoration.hpp"
#include "ui/decoration_ticker.hpp"
#include "ui/snapshot_pacer.hpp"
#include "ui/window_state.hpp"
#include "ui/window_relays.hpp"
#include "ui/application_icon.hpp"

namespace ui {

WindowOptions WindowOptions::fromProcess(int argc, char** argv) {
  WindowOptions options;
  if (const char* env = std::getenv("MACTAVRIN_REDUCE_MOTION")) options.reduceMotionOverride = kit::parseFlag(env);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reduce-motion") == 0) options.reduceMotionOverride = true;
    if (std::strcmp(argv[i], "--no-reduce-motion") == 0) options.reduceMotionOverride = false;
  }
  if (const char* dump = std::getenv("MACTAVRIN_UI_DUMP"); dump && *dump) options.dumpPath = dump;
  return options;
}

std::optional<bool> desktopAnimationsEnabled() {
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (gsettings.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("enable-animations")});
  if (!process.waitForFinished(1000) || process.exitCode() != 0) {
    process.kill();
    process.waitForFinished(200);
    return std::nullopt;
  }
  const auto answer = process.readAllStandardOutput().trimmed();
  if (answer == "true") return true;
  if (answer == "false") return false;
  return std::nullopt;
}

namespace {

// The main window, process-wide, for bringing it forward from anywhere.
QPointer<QWindow>& mainWindow() {
  static QPointer<QWindow> window;
  return window;
}

// Hands the heap's free pages back to the system. Pages and the window's
// drawing free many small blocks at once; glibc keeps them in each thread's
// arena, counted against the host, until something asks for them back.
void trimHeap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// What the window holds only for drawing is given back when it can go:
// while the window does not show (closed or minimised), the scene graph and
// the graphics context with every texture, buffer and compiled program of
// the driver, which showing the window again builds anew; once another page
// replaced one, the heap the old page's items left behind. The compiled
// programs stay while the window shows: on a software rasteriser, compiling
// them again costs each page change a visible stall.
void releaseWhenUnused(QQuickWindow& window, QQmlEngine& engine, const WindowState& state) {
  window.setPersistentGraphics(false);
  window.setPersistentSceneGraph(false);
  // Told on the render thread before it ends the graphics context; what the
  // context held is free a little later.
  QObject::connect(&window, &QQuickWindow::sceneGraphInvalidated, &window, [&window] {
    QTimer::singleShot(std::chrono::seconds(1), &window, [] { trimHeap(); });
  }, Qt::QueuedConnection);
  // A window manager marks a window minimised before it unmaps it; the
  // render thread lets go of a window only once it no longer shows.
  QObject::connect(&window, &QWindow::visibilityChanged, &window, [&window](QWindow::Visibility visibility) {
    if (visibility != QWindow::Hidden && visibility != QWindow::Minimized) return;
    QTimer::singleShot(std::chrono::milliseconds(300), &window, [&window] {
      if (!window.isExposed()) window.releaseResources();
    });
  });
  auto shownPage = std::make_shared<QString>(state.page());
  auto pending = std::make_shared<QMetaObject::Connection>();
  QObject::connect(&state, &WindowState::changed, &window, [&window, &engine, &state, shownPage, pending] {
    if (state.page() == *shownPage) return;
    *shownPage = state.page();
    if (*pending) return;
    // The old page's items go with the next frame; what they held, after it.
    *pending = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&engine, pending] {
      QObject::disconnect(*pending);
      *pending = {};
      engine.collectGarbage();
      trimHeap();
    }, Qt::QueuedConnection);
  });
}

QPointer<FileQuestionState>& fileQuestion() {
  static QPointer<FileQuestionState> question;
  return question;
}

// The review window's tree beside the main window's: "<name>-review-pairing.json".
QString reviewDumpPath(const std::string& mainPath) {
  const QFileInfo main(QString::fromStdString(mainPath));
  return main.dir().filePath(main.completeBaseName() + QStringLiteral("-review-pairing.json"));
}

}  // namespace

struct WindowApplication::Impl {
  WindowOptions options;
  std::unique_ptr<QGuiApplication> application;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<WindowState> state;
  platform::SystemClock clock;  // outlives every state that reads it
  ClockShare clockShare{clock};  // ends before the engine, whose items then read the system's
  updates::MacUpdater* updater = nullptr;
  std::unique_ptr<UpdateViewState> updates;
  std::unique_ptr<PairingOverlayState> pairing;
  std::unique_ptr<HomeState> home;
  std::unique_ptr<SnapshotPacer> snapshots;
  std::unique_ptr<FileQuestionState> question;
  std::unique_ptr<SignInState> signIn;
  std::shared_ptr<SignInBridge> signInBridge;  // owned on the host thread
  std::unique_ptr<PlanBillingState> billing;
  std::shared_ptr<Relay> relay = std::make_shared<Relay>();
  std::shared_ptr<BillingRelay> billingRelay = std::make_shared<BillingRelay>();
  std::unique_ptr<BillingHomeUsage> homeUsage;
  std::unique_ptr<ReviewPairingViewState> review;
  std::shared_ptr<ReviewRelay> reviewRelay = std::make_shared<ReviewRelay>();
  std::shared_ptr<StopTaskRelay> stopRelay = std::make_shared<StopTaskRelay>();
  app::StateAdapter* adapter = nullptr;
  std::optional<platform::Executor> host;
  // Lives and goes on the host thread.
  std::shared_ptr<presentation::AccountStoreFeed> accountFeed;
  QTimer dumpTimer;
  // Frames the main window has shown, for the dump; counted on the render thread.
  std::atomic<qint64> framesShown{0};
  // What the last walk of the main window's accessibility tree saw of it: a
  // walk costs the GUI thread more than the idle window itself, so it is
  // taken again only once a frame or the window's state says something
  // changed, and at least every two seconds for what changes without a frame.
  struct DumpMark {
    qint64 frames = -1;
    QRect frame;
    bool visible = false;
    bool active = false;
    Qt::WindowStates states;
    QString title;
    const QObject* focus = nullptr;
    bool operator==(const DumpMark&) const = default;
  };
  DumpMark dumped;
  QElapsedTimer sinceDump;
  bool sized = false;

  // The states that show the adapter's snapshot and its overlay (GUI thread).
  void showSnapshot(const SnapshotPacer::Snapshot& snapshot) {
    state->setSnapshot(snapshot);
    home->setSnapshot(snapshot);
  }
  void showOverlay(const std::shared_ptr<const app::MacOverlay>& overlay) {
    state->setOverlay(overlay);
    pairing->setOverlay(overlay);
  }

  void firstSizing(QWindow& window) {
    if (sized) return;
    sized = true;
    const double titleBar = window.frameMargins().top();
    state->setTitleBar(titleBar);
    const QRect frame = window.frameGeometry();
    std::optional<presentation::FrameRect> visible;
    if (auto* screen = window.screen()) {
      const QRect v = screen->availableGeometry();
      visible = presentation::FrameRect{double(v.x()), double(v.y()), double(v.width()), double(v.height())};
    }
    const auto next = presentation::firstFrame(
        {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())}, titleBar, visible);
    if (!next) return;
    const QMargins m = window.frameMargins();
    window.setGeometry(int(next->x) + m.left(), int(next->y) + m.top(), int(next->width) - m.left() - m.right(),
                       int(next->height) - m.top() - m.bottom());
  }
};

WindowApplication::WindowApplication(int& argc, char** argv, WindowOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  prepareRendering();
  QGuiApplication::setApplicationName(QStringLiteral("Tavrin"));
  QGuiApplication::setDesktopFileName(QStringLiteral("mactavrin"));
  impl_->application = std::make_unique<QGuiApplication>(argc, argv);
  // Closing the main window leaves the host and its services running.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setWindowIcon(applicationIcon());
  Theme::setProcessReduceMotion(kit::reduceMotion(impl_->options.reduceMotionOverride, desktopAnimationsEnabled()));
}

WindowApplication::~WindowApplication() {
  detach();
  impl_->review.reset();
  impl_->engine.reset();
  impl_->question.reset();
  impl_->snapshots.reset();
  PlanBillingState::setInstance(nullptr);
  impl_->billing.reset();
  impl_->state.reset();
  impl_->pairing.reset();
  impl_->home.reset();
  impl_->signIn.reset();
  impl_->application.reset();
}

void WindowApplication::setUpdater(updates::MacUpdater* updater) { impl_->updater = updater; }

void WindowApplication::showMainWindow(app::StateAdapter& adapter, platform::Executor host,
                                       account::MacAccountEnvironment* environment) {
  auto& impl = *impl_;
  impl.adapter = &adapter;
  impl.host = host;
  impl.state = std::make_unique<WindowState>();
  impl.state->onHost = [host](std::function<void()> action) { boost::asio::post(host, std::move(action)); };
  impl.state->accountPages()->setDeleteAccountURL(
      platform::BundleSettings::main().rawText(presentation::deleteAccountSetting));
  impl.pairing = std::make_unique<PairingOverlayState>(impl.clock);
  impl.pairing->adapter = &adapter;
  impl.relay->target = impl.state.get();
  impl.relay->pairing = impl.pairing.get();
  impl.home = std::make_unique<HomeState>(QLocale(), QTimeZone::systemTimeZone());
  impl.home->adapter = &adapter;
  impl.home->onRelaunch = [] {
    if (auto executable = app::runningExecutable()) app::relaunchApplication(*executable, [] { WindowApplication::quit(); });
  };
  impl.relay->home = impl.home.get();
  if (environment) {
    impl.signIn = std::make_unique<SignInState>(impl.clock);
    impl.signIn->alertSound = impl.options.alertSound;
    impl.relay->signIn = impl.signIn.get();
  }
  impl.showSnapshot(adapter.snapshot());
  impl.showOverlay(adapter.overlay());
  impl.snapshots = std::make_unique<SnapshotPacer>(
      [impl = &impl](const SnapshotPacer::Snapshot& snapshot) { impl->showSnapshot(snapshot); }, snapshotFrame,
      DecorationTicker::atNextTick);
  impl.relay->snapshots = impl.snapshots.get();

  // From now on each value the adapter publishes hops to the GUI thread.
  std::promise<void> installed;
  boost::asio::post(host, [&adapter, relay = impl.relay, &installed] {
    adapter.onSnapshot = [relay](std::shared_ptr<const app::MacSnapshot> snapshot) {
      std::lock_guard guard(relay->lock);
      if (auto* snapshots = relay->snapshots) snapshots->publish(std::move(snapshot));
    };
    adapter.onOverlay = [relay](std::shared_ptr<const app::MacOverlay> overlay) {
      std::lock_guard guard(relay->lock);
      if (auto* target = relay->target)
        QMetaObject::invokeMethod(target, [target, overlay] { target->setOverlay(overlay); }, Qt::QueuedConnection);
      if (auto* pairing = relay->pairing)
        QMetaObject::invokeMethod(pairing, [pairing, overlay] { pairing->setOverlay(overlay); }, Qt::QueuedConnection);
    };
    // Without a window the snapshot was left behind; it is caught up here.
    adapter.currentSnapshot();
    installed.set_value();
  });
  installed.get_future().wait();
  if (environment) {
    std::promise<std::pair<std::shared_ptr<SignInBridge>, SignInPublication>> made;
    boost::asio::post(host, [environment, host, relay = impl.relay, &made] {
      auto bridge = SignInBridge::make(host, *environment);
      bridge->setPublisher([relay](const SignInPublication& p) {
        std::lock_guard guard(relay->lock);
        auto* signIn = relay->signIn;
        auto* target = relay->target;
        if (!signIn || !target) return;
        QMetaObject::invokeMethod(signIn, [signIn, target, p] {
          signIn->setFacts(p.facts, p.processed);
          target->setAccount(p.account);
        }, Qt::QueuedConnection);
      });
      made.set_value({bridge, bridge->current()});
    });
    auto [bridge, first] = made.get_future().get();
    impl.signInBridge = bridge;
    // The first screen is already the account's, never the layout for a moment.
    impl.signIn->setFacts(first.facts, first.processed);
    impl.state->setAccount(first.account);
    impl.signIn->onAction = [bridge = std::weak_ptr<SignInBridge>(impl.signInBridge)](const SignInAction& action) {
      if (auto b = bridge.lock()) b->perform(action);
    };
  }
  // A value published between the first read and the hand-over.
  impl.showSnapshot(adapter.snapshot());
  impl.showOverlay(adapter.overlay());

  impl.question = std::make_unique<FileQuestionState>();
  impl.billing = std::make_unique<PlanBillingState>(nullptr);
  impl.billing->actions.manageSheet = [state = impl.state.get()](bool shown) { state->setManageSubscriptionSheet(shown); };
  PlanBillingState::setInstance(impl.billing.get());

  impl.engine = std::make_unique<QQmlApplicationEngine>();
  impl.engine->rootContext()->setContextProperty(QStringLiteral("homeState"), impl.home.get());
  prepareEngine(*impl.engine);
  if (impl.updater) {
    // The updater's state hops to the GUI thread; the owner's answers hop back.
    impl.updates = std::make_unique<UpdateViewState>(impl.clock);
    impl.updates->onAction = [host, updater = impl.updater](const QString& action) {
      boost::asio::post(host, [updater, name = action.toStdString()] { updates::perform(*updater, name); });
    };
    impl.updates->onRelaunchConfirm = [state = impl.state.get()](bool asked) { state->setRelaunchConfirm(asked); };
    std::promise<void> feeding;
    boost::asio::post(host, [updater = impl.updater, target = QPointer<UpdateViewState>(impl.updates.get()),
                             window = QPointer<WindowState>(impl.state.get()), &feeding] {
      updater->onStateChange = [target, window](const updates::MacUpdateState& state) {
        QMetaObject::invokeMethod(
            target,
            [target, window, state] {
              if (target) target->setState(state);
              if (window) window->setUpdates(state);
            },
            Qt::QueuedConnection);
      };
      updater->onStateChange(updater->state());
      feeding.set_value();
    });
    feeding.get_future().wait();
    impl.engine->rootContext()->setContextProperty(QStringLiteral("updates"), impl.updates.get());
    // Coming back to the application may check for updates.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, impl.updates.get(),
                     [host, updater = impl.updater](Qt::ApplicationState state) {
                       if (state != Qt::ApplicationActive) return;
                       boost::asio::post(host, [updater] { updater->notifyReturn(updates::MacUpdater::Return::activate); });
                     });
  }
  QVariantMap properties{{QStringLiteral("windowState"), QVariant::fromValue(impl.state.get())},
                         {QStringLiteral("pairing"), QVariant::fromValue(impl.pairing.get())},
                         {QStringLiteral("fileQuestion"), QVariant::fromValue(impl.question.get())}};
  if (impl.signIn) properties.insert(QStringLiteral("signIn"), QVariant::fromValue(impl.signIn.get()));
  impl.engine->setInitialProperties(properties);
  impl.engine->load(QUrl(moduleUrl(QStringLiteral("MainWindow.qml"))));
  auto roots = impl.engine->rootObjects();
  auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.front());
  if (!window) {
    static const platform::Logger logger = platform::makeLogger("ui");
    logger.error("The main window could not be loaded; the host runs without it");
    return;
  }
  mainWindow() = window;
  fileQuestion() = impl.question.get();
  QObject::connect(window, &QWindow::windowStateChanged, impl.state.get(),
                   [state = impl.state.get()](Qt::WindowState s) { state->setFullScreen(s == Qt::WindowFullScreen); });
  // The first sizing runs after the first layout pass, once the frame is known.
  QObject::connect(window, &QQuickWindow::frameSwapped, impl.state.get(), [this, window] { impl_->firstSizing(*window); },
                   Qt::QueuedConnection);
  releaseWhenUnused(*window, *impl.engine, *impl.state);
  window->show();
  if (impl.options.dumpPath) {
    QObject::connect(window, &QQuickWindow::frameSwapped, impl.state.get(), [this] { ++impl_->framesShown; },
                     Qt::DirectConnection);
    QObject::connect(&impl.dumpTimer, &QTimer::timeout, impl.state.get(),
                     [this, window, path = QString::fromStdString(*impl.options.dumpPath),
                      reviewPath = reviewDumpPath(*impl.options.dumpPath)] {
                       auto& impl = *impl_;
                       if (auto* review = impl.review ? impl.review->window() : nullptr)
                         writeAccessibilityDump(*review, reviewPath);
                       const Impl::DumpMark mark{impl.framesShown.load(), window->geometry(), window->isVisible(),
                                                 window->isActive(),       window->windowStates(),
                                                 window->title(),          window->activeFocusItem()};
                       if (mark == impl.dumped && impl.sinceDump.isValid() && impl.sinceDump.elapsed() < 2000)
                         return;
                       impl.dumped = mark;
                       impl.sinceDump.start();
                       writeAccessibilityDump(*window, path, mark.frames);
                     });
    impl.dumpTimer.start(200);
  }
}

void WindowApplication::attachAccount(std::shared_ptr<account::AccountStore> store, bool configured,
                                      std::function<void()> signOut, account::MacAccountEnvironment* pictures) {
  auto& impl = *impl_;
  if (!impl.host || !impl.state || !store) return;
  auto made = std::make_shared<std::promise<std::shared_ptr<presentation::AccountStoreFeed>>>();
  auto future = made->get_future();
  boost::asio::post(*impl.host, [host = *impl.host, store, configured, relay = impl.relay, made, pictures] {
    auto feed = std::make_shared<presentation::AccountStoreFeed>(
        host, store, configured, [relay](const presentation::AccountEnvironmentView& view) {
          std::lock_guard guard(relay->lock);
          if (auto* target = relay->target)
            QMetaObject::invokeMethod(target, [target, view] { target->accountPages()->setEnvironment(view); },
                                      Qt::QueuedConnection);
        });
    if (pictures) feed->followPicture(pictures->objectWillChange(), [pictures] { return pictures->avatar(); });
    made->set_value(std::move(feed));
  });
  impl.accountFeed = future.get();
  impl.state->accountPages()->signOutAction = [host = *impl.host, feed = std::weak_ptr(impl.accountFeed),
                                                signOut = std::move(signOut)] {
    boost::asio::post(host, [feed, signOut] {
      if (signOut) {
        signOut();
      } else if (auto live = feed.lock()) {
        live->signOut();
      }
    });
  };
}

void WindowApplication::attachBilling(std::shared_ptr<billing::BillingModel> model,
                                      std::shared_ptr<billing::MacCheckoutModel> checkout, billing::UrlOpener open) {
  auto& impl = *impl_;
  if (!impl.host || !impl.billing || !model || !checkout) return;
  const platform::Executor host = *impl.host;
  auto relay = impl.billingRelay;
  {
    std::lock_guard guard(relay->lock);
    relay->target = impl.billing.get();
    relay->window = impl.state.get();
    if (impl.home) {
      impl.homeUsage = std::make_unique<BillingHomeUsage>();
      impl.homeUsage->window = impl.state.get();
      impl.homeUsage->attached = true;
      relay->home = impl.home.get();
      relay->usage = impl.homeUsage.get();
    }
  }
  auto& a = impl.billing->actions;
  setBillingActions(a, host, model, checkout, std::move(open));
  if (impl.home && impl.homeUsage) {
    // Home's usage card: its Upgrade starts the same upgrade as the plan page.
    impl.home->onUpgrade = a.upgrade;
    impl.home->setUsageSource(impl.homeUsage.get());
  }

  std::promise<void> installed;
  boost::asio::post(host, [relay, host, model, checkout, &installed] {
    relay->model = model;
    relay->checkout = checkout;
    relay->tokens.push_back(model->objectWillChange().subscribe([relay, host] { relay->changed(host, relay); }));
    relay->tokens.push_back(checkout->objectWillChange().subscribe([relay, host] { relay->changed(host, relay); }));
    relay->send(PlanBillingValues::read(*model, *checkout));
    installed.set_value();
  });
  installed.get_future().wait();
}

void WindowApplication::attachReviewPairing(review::ReviewPairingScene scene) {
  auto& impl = *impl_;
  if (!impl.host || !impl.engine || !scene.window) return;
  const platform::Executor host = *impl.host;
  auto relay = impl.reviewRelay;
  impl.review = std::make_unique<ReviewPairingViewState>(impl.clock, presentation::FormatLocale::current());
  auto* state = impl.review.get();
  state->setEngine(impl.engine.get());
  state->open = [host, relay](int days, std::function<void(bool)> done) {
    boost::asio::post(host, [host, relay, days, done = std::move(done)] {
      platform::spawnTask(host, runReviewOpen(relay, days, done));
    });
  };
  state->close = [host, relay](std::function<void()> done) {
    boost::asio::post(host, [host, relay, done = std::move(done)] {
      platform::spawnTask(host, runReviewClose(relay, done));
    });
  };
  // The window shows what it is given now, and what the backend says soon.
  state->refresh = [host, relay] {
    boost::asio::post(host, [relay] {
      relay->publish();
      if (relay->scene.refresh) relay->scene.refresh();
    });
  };
  impl.engine->rootContext()->setContextProperty(QStringLiteral("reviewPairing"), state);
  {
    std::lock_guard guard(relay->lock);
    relay->target = state;
  }
  std::promise<void> installed;
  boost::asio::post(host, [relay, scene = std::move(scene), &installed]() mutable {
    relay->scene = std::move(scene);
    relay->scene.window->onChange = [weak = std::weak_ptr(relay)] {
      if (auto live = weak.lock()) live->publish();
    };
    relay->publish();
    installed.set_value();
  });
  installed.get_future().wait();
}

void WindowApplication::attachStopTask(std::shared_ptr<presentation::ActivityPresenter> presenter) {
  auto& impl = *impl_;
  if (!impl.host || !impl.state || !presenter) return;
  const platform::Executor host = *impl.host;
  auto relay = impl.stopRelay;
  {
    std::lock_guard guard(relay->lock);
    relay->target = impl.state.get();
  }
  // Carried out on the host thread (the window state posts it there), and
  // only while the presenter still says the task can stop.
  impl.state->stopTaskAction = [weak = std::weak_ptr(presenter)] {
    auto live = weak.lock();
    if (live && live->canStop() && live->onStop()) live->onStop()();
  };
  std::promise<void> installed;
  boost::asio::post(host, [relay, host, presenter = std::move(presenter), &installed] {
    relay->presenter = presenter;
    relay->watch = presenter->objectWillChange.subscribe([relay, host] { relay->changed(host, relay); });
    relay->send(presenter->canStop());
    installed.set_value();
  });
  installed.get_future().wait();
}

void WindowApplication::detach() {
  auto& impl = *impl_;
  {
    std::lock_guard guard(impl.stopRelay->lock);
    impl.stopRelay->target = nullptr;
  }
  if (impl.state) impl.state->stopTaskAction = nullptr;
  {
    std::lock_guard guard(impl.reviewRelay->lock);
    impl.reviewRelay->target = nullptr;
  }
  if (impl.review) {
    impl.review->open = nullptr;
    impl.review->close = nullptr;
    impl.review->refresh = nullptr;
  }
  impl.dumpTimer.stop();
  // Nobody answers an open file dialog any more.
  if (impl.question) impl.question->decline();
  {
    std::lock_guard guard(impl.billingRelay->lock);
    impl.billingRelay->target = nullptr;
    impl.billingRelay->window = nullptr;
    impl.billingRelay->home = nullptr;
    impl.billingRelay->usage = nullptr;
  }
  if (impl.billing) impl.billing->actions = {};
  {
    std::lock_guard guard(impl.relay->lock);
    impl.relay->target = nullptr;
    impl.relay->pairing = nullptr;
    impl.relay->home = nullptr;
    impl.relay->signIn = nullptr;
    impl.relay->snapshots = nullptr;
  }
  // The pages' last actions (leaving Home as the window goes) reach no
  // adapter that may already be gone.
  if (impl.home) impl.home->adapter = nullptr;
  if (!impl.adapter || !impl.host) return;
  if (impl.updater) {
    std::promise<void> stopped;
    boost::asio::post(*impl.host, [updater = impl.updater, &stopped] {
      updater->onStateChange = nullptr;
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  auto cleared = std::make_shared<std::promise<void>>();
  auto done = cleared->get_future();
  boost::asio::post(*impl.host, [adapter = impl.adapter, cleared, feed = std::move(impl.accountFeed),
                                 bridge = std::move(impl.signInBridge), billing = impl.billingRelay,
                                 review = impl.reviewRelay, stop = impl.stopRelay]() mutable {
    stop->watch = {};
    stop->presenter.reset();
    if (review->scene.window) review->scene.window->onChange = nullptr;
    review->scene = {};
    // The bridge goes on the host thread, where it follows the flows.
    bridge.reset();
    billing->tokens.clear();
    billing->model.reset();
    billing->checkout.reset();
    adapter->onSnapshot = nullptr;
    adapter->onOverlay = nullptr;
    feed.reset();
    cleared->set_value();
  });
  // The host thread may already have stopped; then nothing calls the relay.
  done.wait_for(std::chrono::seconds(2));
  impl.adapter = nullptr;
}

app::ScopedToken WindowApplication::followLowPower(app::LowPowerMode& mode) { return LowPowerState::follow(mode); }

void WindowApplication::onBecameActive(std::function<void()> action) {
  QObject::connect(impl_->application.get(), &QGuiApplication::applicationStateChanged, impl_->application.get(),
                   [action = std::move(action)](Qt::ApplicationState state) { if (state == Qt::ApplicationActive) action(); });
}

int WindowApplication::exec() { return QGuiApplication::exec(); }

void WindowApplication::quit() {
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

namespace {

// Qt stamps its focus request with the time of the last event it saw, and
// the X server ignores a request older than the last change of focus: with
// no window manager to hand the request to, a window the owner asked for
// just now would stay without the keyboard. Only a window already viewable
// can take it.
void focusNow(QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  auto* attributes = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  if (!viewable) return;
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  xcb_flush(connection);
}

}  // namespace

void WindowApplication::bringMainWindowForward() {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [] {
    QWindow* window = mainWindow();
    if (!window) return;
    if (window->windowStates() & Qt::WindowMinimized) window->showNormal();
    else window->show();
    window->raise();
    window->requestActivate();
    focusNow(*window);
    window->alert(0);
  }, Qt::QueuedConnection);
}

void WindowApplication::askForFile(std::function<void(std::optional<std::filesystem::path>)> answer) {
  auto* app = QCoreApplication::instance();
  if (!app) return answer(std::nullopt);
  QMetaObject::invokeMethod(app, [answer = std::move(answer)]() mutable {
    FileQuestionState* question = fileQuestion();
    if (!question || !mainWindow()) return answer(std::nullopt);
    bringMainWindowForward();
    question->ask(std::move(answer));
  }, Qt::QueuedConnection);
}

void WindowApplication::dismissFileQuestion() {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [] {
    if (FileQuestionState* question = fileQuestion()) question->dismiss();
  }, Qt::QueuedConnection);
}

}  // namespace ui
