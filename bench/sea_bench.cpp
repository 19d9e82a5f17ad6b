// The sea's cost per frame at the main window's size (1200 × 780) on a
// private Xvfb through Mesa's software GL: the process's CPU time (all
// threads, the rasteriser's included) per frame drawn, at 7 and 4 noise
// layers, drawn by the per-pixel program at every pixel, at a quarter of
// each side into a layer scaled up (as a software rasteriser drew it
// before), and from the small picture the processor computes that a
// software rasteriser scales up; and how much the two smaller seas differ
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
#include <string>
#include <utility>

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

// The per-pixel program drawn at this share of the sea's sides; at none the
// sea follows its item, and so is drawn from the processor's picture on a
// software rasteriser.
QSize drawnAt(double scale) {
  return {int(std::lround(seaWidth * scale)), int(std::lround(seaHeight * scale))};
}

// The share of each side the quarter-size layer is drawn at, which the
// processor's picture replaced.
constexpr double quarter = 0.25;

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
  // A drawable as large as the item is drawn straight in, at every pixel.
  root->setProperty("renderPixels", drawnAt(double(state.range(1)) / 100));
  auto* sea = root->findChild<QQuickItem*>(QString::fromLatin1(state.range(1) > 0 ? "seaShader" : "seaImage"));
  sea->setProperty("seaOctaves", int(state.range(0)));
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
    sea->setProperty("seaTime", time);
    // Sleeps between events: a loop that polled them would add its own
    // processor time to the frame's.
    (void)QTest::qWaitFor([&] { return swapped >= target; }, 2000);
    ++frames;
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  state.counters["cpu_ms_per_frame"] = frames ? 1000 * cpu / frames : 0;
  state.counters["frames"] = frames;
  // The line scripts/bench.sh reads its table from.
  const std::string drawn = state.range(1) == 100 ? ""
                            : state.range(1) == 0 ? "_software_picture"
                                                  : "_at_" + std::to_string(state.range(1)) + "_percent";
  std::printf("FIGURE sea_cpu_ms_per_frame_%d_layers%s %.4g ms\n", int(state.range(0)), drawn.c_str(),
              frames ? 1000 * cpu / frames : 0.0);
  std::fflush(stdout);
}

BENCHMARK(seaFrame)
    ->Args({7, 100})
    ->Args({4, 100})
    ->Args({7, int(quarter * 100)})
    ->Args({4, int(quarter * 100)})
    ->Args({7, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(60);

// The largest and mean difference of a colour channel between two pictures
// of one size, of 255.
std::pair<int, double> difference(const QImage& a, const QImage& b) {
  double sum = 0;
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      for (const int d : {std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                          std::abs(qBlue(p[x]) - qBlue(q[x]))}) {
        sum += d;
        most = std::max(most, d);
      }
  }
  return {most, sum / (3.0 * a.width() * a.height())};
}

// The same moment of the sea drawn at every pixel, at a quarter of each side
// scaled up, and from the processor's picture, as the window shows each.
void seaPictureDifference(benchmark::State& state) {
  QQuickView view;
  auto* root = showSea(view, state);
  if (!root) return;
  view.show();
  if (!QTest::qWaitForWindowExposed(&view, 5000)) {
    state.SkipWithError("no window");
    return;
  }
  const auto picture = [&](QSize drawn) {
    root->setProperty("renderPixels", drawn);
    return view.grabWindow().convertToFormat(QImage::Format_RGB32);
  };
  for (auto _ : state) {
    const QImage full = picture(drawnAt(1));
    const struct {
      const char* name;
      QImage image;
    } others[] = {{"scaled", picture(drawnAt(quarter))}, {"software_picture", picture(QSize(0, 0))}};
    for (const auto& other : others) {
      if (full.isNull() || other.image.size() != full.size()) {
        state.SkipWithError("pictures of different sizes");
        return;
      }
      const auto [largest, mean] = difference(full, other.image);
      state.counters[std::string(other.name) + "_mean_difference"] = mean;
      state.counters[std::string(other.name) + "_largest_difference"] = largest;
      std::printf("FIGURE sea_%s_mean_channel_difference %.4g of255\nFIGURE sea_%s_largest_channel_difference %d of255\n",
                  other.name, mean, other.name, largest);
    }
    std::fflush(stdout);
  }
}

BENCHMARK(seaPictureDifference)->Unit(benchmark::kMillisecond)->Iterations(1);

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
