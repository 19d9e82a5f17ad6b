// The sea's cost per frame at the main window's size (1200 × 780) on a
// private Xvfb through Mesa's software GL: the process's CPU time (all
// threads, the rasteriser's included) per frame drawn, at 7 and 4 noise
// layers, drawn at every pixel and at the share of each side a software
// rasteriser draws it at; and how much that smaller sea, scaled up, differs
// from the full one (mean and largest difference of a colour channel, of
// 255, over the same moment's picture).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "presentation/sea.hpp"
#include "support/xvfb.hpp"
#include "ui/engine.hpp"

namespace {

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int seaWidth = 1200, seaHeight = 780;

// The sea drawn at this share of its pixels' sides.
QSize drawnAt(double scale) {
  return {int(std::lround(seaWidth * scale)), int(std::lround(seaHeight * scale))};
}

// A still sea filling a view of the main window's size; its root item, or
// none (and the state skipped) where it cannot be made.
QQuickItem* showSea(QQuickView& view, benchmark::State& state) {
  ui::prepareEngine(*view.engine());
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(seaWidth, seaHeight);
  auto* component = new QQmlComponent(view.engine(), &view);
  component->setData("import QtQuick\nimport MacTavrin.Ui\nSeaBackground { still: true; zoom: 0.3; brightness: 0.9 }",
                     QUrl(QStringLiteral("bench.qml")));
  auto* root = qobject_cast<QQuickItem*>(component->create(view.rootContext()));
  if (!root) {
    state.SkipWithError(component->errorString().toUtf8().constData());
    return nullptr;
  }
  view.setContent(QUrl(), component, root);
  return root;
}

void seaFrame(benchmark::State& state) {
  QQuickView view;
  auto* root = showSea(view, state);
  if (!root) return;
  auto* shader = root->findChild<QQuickItem*>(QStringLiteral("seaShader"));
  shader->setProperty("seaOctaves", int(state.range(0)));
  // A drawable as large as the item is drawn straight in, at every pixel.
  root->setProperty("renderPixels", drawnAt(double(state.range(1)) / 100));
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
  std::printf("FIGURE sea_cpu_ms_per_frame_%d_layers%s %.4g ms\n", int(state.range(0)),
              state.range(1) < 100 ? ("_at_" + std::to_string(state.range(1)) + "_percent").c_str() : "",
              frames ? 1000 * cpu / frames : 0.0);
  std::fflush(stdout);
}

BENCHMARK(seaFrame)
    ->Args({7, 100})
    ->Args({4, 100})
    ->Args({7, int(presentation::softwareSeaScale * 100)})
    ->Args({4, int(presentation::softwareSeaScale * 100)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(60);

// The same moment of the sea drawn at every pixel and at the software
// rasteriser's share, as the window shows each.
void seaScaledPicture(benchmark::State& state) {
  QQuickView view;
  auto* root = showSea(view, state);
  if (!root) return;
  view.show();
  if (!QTest::qWaitForWindowExposed(&view, 5000)) {
    state.SkipWithError("no window");
    return;
  }
  double mean = 0, largest = 0;
  for (auto _ : state) {
    root->setProperty("renderPixels", drawnAt(1));
    const QImage full = view.grabWindow().convertToFormat(QImage::Format_RGB32);
    root->setProperty("renderPixels", drawnAt(presentation::softwareSeaScale));
    const QImage scaled = view.grabWindow().convertToFormat(QImage::Format_RGB32);
    if (full.size() != scaled.size() || full.isNull()) {
      state.SkipWithError("pictures of different sizes");
      return;
    }
    double sum = 0;
    int most = 0;
    for (int y = 0; y < full.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(full.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
      for (int x = 0; x < full.width(); ++x)
        for (const int d : {std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                            std::abs(qBlue(a[x]) - qBlue(b[x]))}) {
          sum += d;
          most = std::max(most, d);
        }
    }
    mean = sum / (3.0 * full.width() * full.height());
    largest = most;
  }
  state.counters["mean_difference"] = mean;
  state.counters["largest_difference"] = largest;
  std::printf("FIGURE sea_scaled_mean_channel_difference %.4g of255\nFIGURE sea_scaled_largest_channel_difference %.4g of255\n",
              mean, largest);
  std::fflush(stdout);
}

BENCHMARK(seaScaledPicture)->Unit(benchmark::kMillisecond)->Iterations(1);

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
