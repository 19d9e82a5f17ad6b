// The sea's cost per frame at the main window's size (1200 × 780) on a
// private Xvfb through Mesa's software GL: the process's CPU time (all
// threads, the rasteriser's included) per frame drawn, at 7 and 4 noise
// layers.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/xvfb.hpp"
#include "ui/engine.hpp"

namespace {

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void seaFrame(benchmark::State& state) {
  QQuickView view;
  ui::prepareEngine(*view.engine());
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(1200, 780);
  QQmlComponent component(view.engine());
  component.setData("import QtQuick\nimport MacTavrin.Ui\nSeaBackground { still: true; zoom: 0.3; brightness: 0.9 }",
                    QUrl(QStringLiteral("bench.qml")));
  auto* root = qobject_cast<QQuickItem*>(component.create(view.rootContext()));
  if (!root) {
    state.SkipWithError(component.errorString().toUtf8().constData());
    return;
  }
  view.setContent(QUrl(), &component, root);
  auto* shader = root->findChild<QQuickItem*>(QStringLiteral("seaShader"));
  shader->setProperty("seaOctaves", int(state.range(0)));
  view.show();
  if (!QTest::qWaitForWindowExposed(&view, 5000)) {
    state.SkipWithError("no window");
    return;
  }
  int swapped = 0;
  QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { ++swapped; });
  double time = 14;
  const double cpuBefore = processCpuSeconds();
  int frames = 0;
  for (auto _ : state) {
    const int target = swapped + 1;
    time += 1.0 / 30;
    shader->setProperty("seaTime", time);
    // Sleeps between events: a loop that polled them would add its own
    // processor time to the frame's.
    (void)QTest::qWaitFor([&] { return swapped >= target; }, 2000);
    ++frames;
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  state.counters["cpu_ms_per_frame"] = frames ? 1000 * cpu / frames : 0;
  state.counters["frames"] = frames;
  // The line scripts/bench.sh reads its table from.
  std::printf("FIGURE sea_cpu_ms_per_frame_%d_layers %.4g ms\n", int(state.range(0)), frames ? 1000 * cpu / frames : 0.0);
  std::fflush(stdout);
}

BENCHMARK(seaFrame)->Arg(7)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  testsupport::Xvfb xvfb({1400, 900});
  if (!xvfb.running()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  testsupport::useDisplayForQt(xvfb);
  ui::prepareRendering();  // drawn as the host's window draws
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
