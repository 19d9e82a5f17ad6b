/*
 * Builds colour tokens, keyframe sequences and a focus ring as function-local statics, and
 * computes the sizes, fonts, keys and page geometry that a caller asks for. Some tokens are made
 * from others, and button looks and the focus ring read tokens in turn, so a changed brand colour
 * spreads through calls rather than through start-up order. Apart from those cached constants
 * nothing is remembered between calls: time, page width and motion preference come in as
 * arguments. Font and hero-size choices likewise work on families and a width measurement supplied
 * by the caller.
 */
#include "presentation/kit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

Color brandColor(double red, double green, double blue) { return {red, green, blue, 1}; }
// The 255.0 divisor forces floating-point division; with an integer one, any part below 255 would
// become 0. Parts are not clamped, so 510 gives 2.0.
Color rgb255(int red, int green, int blue, double opacity) {
  return {red / 255.0, green / 255.0, blue / 255.0, opacity};
}
Color macWhite(double opacity) { return {1, 1, 1, opacity}; }

namespace {
// Byte parts become fractions here and the colour is fully opaque; 51 becomes 0.2.
Color fromBytes(int r, int g, int b) { return brandColor(r / 255.0, g / 255.0, b / 255.0); }
}  // namespace

// The static inside each accessor is initialised on the first call, so a token defined from
// another one, such as mac::cardFill from brand::card, finds it built whatever the order of the
// lines below. Returning a reference keeps the address stable, which allColorTokens relies on.
#define KIT_TOKEN(ns, name, ...)        \
  const Color& ns::name() {             \
    static const Color value = __VA_ARGS__; \
    return value;                       \
  }

KIT_TOKEN(brand, night, fromBytes(29, 33, 51))
KIT_TOKEN(brand, card, fromBytes(40, 46, 69))
KIT_TOKEN(brand, field, fromBytes(35, 40, 59))
KIT_TOKEN(brand, raised, fromBytes(58, 65, 96))
KIT_TOKEN(brand, foregroundAlt, fromBytes(255, 255, 255))
KIT_TOKEN(brand, foreground, fromBytes(255, 255, 255))
KIT_TOKEN(brand, muted, fromBytes(113, 113, 122))
KIT_TOKEN(brand, link, fromBytes(96, 165, 250))
KIT_TOKEN(brand, accent, fromBytes(59, 130, 246))
KIT_TOKEN(brand, accentDeep, fromBytes(37, 99, 235))
KIT_TOKEN(brand, success, fromBytes(34, 197, 94))
KIT_TOKEN(brand, danger, fromBytes(255, 69, 58))
KIT_TOKEN(brand, raisedHigh, fromBytes(74, 82, 117))
KIT_TOKEN(brand, abyss, fromBytes(11, 14, 26))

KIT_TOKEN(mac, windowBackground, fromBytes(27, 30, 44))
KIT_TOKEN(mac, cardFill, brand::card())
KIT_TOKEN(mac, hairline, macWhite(0.05))
KIT_TOKEN(mac, raisedFill, brand::raised())
KIT_TOKEN(mac, dialogFill, fromBytes(38, 43, 61))
KIT_TOKEN(mac, panelFill, fromBytes(30, 34, 54))
KIT_TOKEN(mac, textSecondary, macWhite(0.8))
KIT_TOKEN(mac, textHeader, macWhite(0.85))
KIT_TOKEN(mac, panelText, macWhite(0.8))
KIT_TOKEN(mac, textTertiary, macWhite(0.5))
KIT_TOKEN(mac, accent, brand::accent())
KIT_TOKEN(mac, success, brand::success())
KIT_TOKEN(mac, danger, brand::danger())
KIT_TOKEN(mac, warning, fromBytes(245, 158, 11))
KIT_TOKEN(mac, destructive, fromBytes(220, 38, 38))
KIT_TOKEN(mac, neutral, fromBytes(174, 180, 204))
KIT_TOKEN(mac, switchOn, fromBytes(52, 199, 89))
KIT_TOKEN(mac, switchOff, fromBytes(58, 58, 60))
KIT_TOKEN(mac, coral, fromBytes(255, 107, 99))
KIT_TOKEN(mac, red, fromBytes(239, 68, 68))
#undef KIT_TOKEN

const std::array<Color, 2>& mac::blueGradient() {
  // These are copies of the two brand tokens, ordered from the deeper blue to the lighter one.
  static const std::array<Color, 2> value{brand::accentDeep(), brand::accent()};
  return value;
}

const std::array<GradientStop, 7>& mac::spectrumStops() {
  // Locations ascend and the first is 0.35, not 0, so the near-black stop comes well away from the
  // centre before the colours begin.
  static const std::array<GradientStop, 7> value{{
      {fromBytes(10, 10, 10), 0.35},
      {fromBytes(41, 121, 255), 0.5},
      {fromBytes(255, 128, 171), 0.6},
      {fromBytes(255, 109, 0), 0.7},
      {fromBytes(255, 214, 0), 0.8},
      {fromBytes(0, 230, 118), 0.9},
      {fromBytes(61, 90, 254), 1.0},
  }};
  return value;
}

// Stores addresses, not copies, which stay valid because each accessor returns a static. The list
// is kept by hand: a token added above is missing here until it gets its own entry. Building it
// also builds every token it names.
const std::vector<NamedColor>& allColorTokens() {
  static const std::vector<NamedColor> tokens{
      {"brandNight", &brand::night()},
      {"brandCard", &brand::card()},
      {"brandField", &brand::field()},
      {"brandRaised", &brand::raised()},
      {"brandForegroundAlt", &brand::foregroundAlt()},
      {"brandForeground", &brand::foreground()},
      {"brandMuted", &brand::muted()},
      {"brandLink", &brand::link()},
      {"brandAccent", &brand::accent()},
      {"brandAccentDeep", &brand::accentDeep()},
      {"brandSuccess", &brand::success()},
      {"brandDanger", &brand::danger()},
      {"brandRaisedHigh", &brand::raisedHigh()},
      {"brandAbyss", &brand::abyss()},
      {"macWindowBackground", &mac::windowBackground()},
      {"macCardFill", &mac::cardFill()},
      {"macHairline", &mac::hairline()},
      {"macRaisedFill", &mac::raisedFill()},
      {"macDialogFill", &mac::dialogFill()},
      {"macPanelFill", &mac::panelFill()},
      {"macTextSecondary", &mac::textSecondary()},
      {"macTextHeader", &mac::textHeader()},
      {"macPanelText", &mac::panelText()},
      {"macTextTertiary", &mac::textTertiary()},
      {"macAccent", &mac::accent()},
      {"macSuccess", &mac::success()},
      {"macDanger", &mac::danger()},
      {"macWarning", &mac::warning()},
      {"macDestructive", &mac::destructive()},
      {"macNeutral", &mac::neutral()},
      {"macSwitchOn", &mac::switchOn()},
      {"macSwitchOff", &mac::switchOff()},
      {"macCoral", &mac::coral()},
      {"macRed", &mac::red()},
  };
  return tokens;
}

int numericWeight(Weight weight) {
  switch (weight) {
    case Weight::ultraLight: return 100;
    case Weight::thin: return 200;
    case Weight::light: return 300;
    case Weight::regular: return 400;
    case Weight::medium: return 500;
    case Weight::semibold: return 600;
    case Weight::bold: return 700;
    case Weight::heavy: return 800;
    case Weight::black: return 900;
  }
  // Reached only by a value outside the enumeration, which is treated as regular.
  return 400;
}

// The family has four faces, so weights are folded: heavy and black use the bold face, and
// ultraLight, thin and light fall to the regular one.
int brandFace(Weight weight) {
  switch (weight) {
    case Weight::medium: return 1;
    case Weight::semibold: return 2;
    case Weight::bold:
    case Weight::heavy:
    case Weight::black: return 3;
    default: return 0;
  }
}

namespace {
// Inverse of brandFace for the four faces; any other index gives regular.
Weight faceWeight(int face) {
  switch (face) {
    case 1: return Weight::medium;
    case 2: return Weight::semibold;
    case 3: return Weight::bold;
    default: return Weight::regular;
  }
}
}  // namespace

// The brand family is used from size 20 upwards and is then marked as fixed size. Below that the
// same face index picks a weight of the system family instead: face 3 at 19.5 gives system bold
// that is not fixed.
FontSpec brandFont(int face, double size, const FontFamilies& families) {
  // A size that is not a number counts as below the threshold.
  if (size >= 20) return {families.brand, faceWeight(face), size, true};
  return {families.system, faceWeight(face), size, false};
}

FontSpec kitFont(double size, Weight weight, const FontFamilies& families) {
  Weight used = weight;
  // Squeezes the weight into the range light to semibold, so thin becomes light and bold or
  // heavier becomes semibold. Callers that need true bold get it from brandFont.
  switch (weight) {
    case Weight::regular:
    case Weight::medium:
    case Weight::semibold:
    case Weight::light: break;
    case Weight::ultraLight:
    case Weight::thin: used = Weight::light; break;
    default: used = Weight::semibold; break;
  }
  return {families.system, used, size, false};
}

ButtonMetrics buttonMetrics(ButtonSize size) {
  switch (size) {
    case ButtonSize::large:
    case ButtonSize::sheet: return {36, 14, 13};
    case ButtonSize::card: return {32, 14, 13};
    case ButtonSize::mini: return {30, 12, 12};
    // Covers row, dialog and small. The mini size has the same height and differs in its inset and
    // font size.
    default: return {30, 14, 13};
  }
}

ButtonLook buttonLook(ButtonStyle style, std::optional<Color> textColor) {
  ButtonLook look;
  switch (style) {
    case ButtonStyle::primary:
    case ButtonStyle::solidBlue:
      // The fill stays unset here, which tells the drawing side to use the shiny pill.
      look.primaryPress = true;
      look.text = macWhite(1);
      break;
    case ButtonStyle::secondary:
      look.fill = mac::raisedFill();
      look.text = macWhite(1);
      break;
    case ButtonStyle::destructive:
      look.fill = mac::destructive();
      look.text = macWhite(1);
      break;
    case ButtonStyle::plain:
      // A transparent fill is not the same as no fill: leaving it unset would ask for the shiny
      // pill.
      look.fill = Color{0, 0, 0, 0};
      look.text = mac::accent();
      break;
  }
  // Applied after the switch so that a caller's colour wins over that of any style.
  if (textColor) look.text = *textColor;
  return look;
}

DialogKey dialogKey(ButtonStyle style, DialogRole role) {
  switch (role) {
    case DialogRole::cancels:
      // Style is not consulted, so even a destructive button in the cancelling role answers
      // Escape.
      return DialogKey::cancelAction;
    case DialogRole::confirms:
      return style == ButtonStyle::destructive ? DialogKey::none : DialogKey::defaultAction;
    case DialogRole::none:
      break;
  }
  return DialogKey::none;
}

// Must agree with dialogKey: if Return were allowed for a focused destructive button, withholding
// the default action there would protect nothing.
bool focusedAnswersReturn(ButtonStyle style) { return style != ButtonStyle::destructive; }

// Takes the accent's components but its own opacity. With a gap of 1 and a line of 3, the ring
// reaches 4 units beyond the control's edge.
const FocusRing& focusRing() {
  // The accent at a strength that stays visible on the dark window, on
  // the blue shiny buttons and on the white provider buttons alike.
  static const FocusRing ring{Color{mac::accent().red, mac::accent().green, mac::accent().blue, 0.85}, 3, 1};
  return ring;
}

std::string iconAssetName(const std::string& name) { return "icon-" + name; }

double symbolPointSize(const std::string& symbol, double size) {
  // The chevron has its own ratio: at size 14 it is drawn at 13, where the general factor would
  // give 11.9.
  return symbol == "chevron.right" ? size * 13 / 14 : size * 0.85;
}

ScaffoldInsets scaffoldInsets(double pageWidth, bool fullScreen) {
  // The side inset steps from 32 to 56 once the page is 760 wide; full screen affects the top
  // inset alone.
  return {fullScreen ? 56.0 : 44.0, pageWidth >= 760 ? 56.0 : 32.0, 40};
}

// Caps the column's width and centres it together with its insets. A page 1000 wide has side
// insets of 56, so the width is min(860, 888) = 860 and x is (1000 - 972) / 2 + 56 = 70. On a page
// narrower than its two insets the width stops at 0 and x stays at the side inset.
ScaffoldColumn scaffoldColumn(double pageWidth, bool fullScreen) {
  const auto insets = scaffoldInsets(pageWidth, fullScreen);
  const double width = std::max(0.0, std::min(scaffoldMaxWidth, pageWidth - 2 * insets.side));
  const double outer = width + 2 * insets.side;
  return {std::max(0.0, (pageWidth - outer) / 2) + insets.side, width};
}

// The centre drifts sideways over 14 seconds, while its height and the radius move together over
// 9, so the whole pattern repeats every 126 seconds. With reduced motion the default frame is
// returned, which equals the frame at t = 0.
GradientFrame gradientCardFrame(double t, bool reduceMotion) {
  if (reduceMotion) return {};
  const double a = 2 * std::numbers::pi * t;
  return {0.5 + 0.12 * std::sin(a / 14), 0.2 + 0.03 * std::sin(a / 9), 1.25 + 0.06 * std::sin(a / 9)};
}

// Width and height scale separately, so the shape is an ellipse unless the card is square. The
// resting frame on a 300 by 100 card has its centre at (150, 20) and radii 375 and 125.
GradientEllipse gradientCardEllipse(const GradientFrame& frame, double width, double height) {
  return {frame.centerX * width, frame.centerY * height, frame.endRadius * width, frame.endRadius * height};
}

// Rests at 1, drops to 0.6 within a millisecond so that it reads as a jump, overshoots to 1.15 and
// settles back at 1. The whole run takes 0.351 seconds.
const presentation::KeyframeSequence& successPopScale() {
  using presentation::MotionEase;
  static const presentation::KeyframeSequence pop{
      1.0, {{0.6, 0.001, MotionEase::linear()}, {1.15, 0.18, MotionEase::easeOut()}, {1.0, 0.17, MotionEase::easeInOut()}}};
  return pop;
}

// Swings shrink from 10 to 4 on alternating sides and the last step ends at 0, so the view is left
// where it began after 0.4 seconds.
const presentation::KeyframeSequence& wrongCodeShakeOffset() {
  using presentation::MotionEase;
  static const auto snap = MotionEase::bezier(0.2, 0.8, 0.2, 1.0);
  static const presentation::KeyframeSequence shake{0.0,
                                                    {{-10, 0.06, snap},
                                                     {10, 0.06, MotionEase::easeInOut()},
                                                     {-8, 0.06, MotionEase::easeInOut()},
                                                     {8, 0.06, MotionEase::easeInOut()},
                                                     {-4, 0.06, MotionEase::easeInOut()},
                                                     {0, 0.1, snap}}};
  return shake;
}

// Fires on the change from false to true only; a flag that stays true or goes back to false plays
// nothing.
bool popOnChange(bool oldValue, bool newValue, bool reduceMotion) { return newValue && !oldValue && !reduceMotion; }

// Steps down from 34 by whole units, so a fractional minimum is not itself a candidate: 30.5 gives
// 34, 33, 32 and 31. A minimum above 34 gives an empty list.
std::vector<double> heroCandidateSizes(double minimumSize) {
  std::vector<double> sizes;
  if (!(minimumSize <= 34)) return sizes;  // also a NaN
  for (double size = 34; size >= minimumSize; size -= 1) sizes.push_back(size);
  return sizes;
}

std::optional<double> heroChosenSize(double minimumSize, double offeredWidth,
                                     const std::function<double(double)>& naturalWidth) {
  const auto sizes = heroCandidateSizes(minimumSize);
  if (sizes.empty()) return std::nullopt;
  // Sizes descend, so the first fit is also the largest, and measuring stops there.
  for (double size : sizes)
    if (naturalWidth(size) <= offeredWidth) return size;
  // Nothing fitted, so the smallest candidate is returned although its line is wider than the
  // space offered.
  return sizes.back();
}

bool reduceMotion(std::optional<bool> override, std::optional<bool> desktopAnimationsEnabled) {
  if (override) return *override;
  // The desktop setting says whether animations are on, the opposite sense of the result, so it is
  // inverted; the override is already in the result's sense.
  if (desktopAnimationsEnabled) return !*desktopAnimationsEnabled;
  return false;
}

// Matching is exact: "True" or " 1" counts as no override.
std::optional<bool> parseFlag(std::string_view text) {
  if (text == "1" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "false" || text == "no") return false;
  return std::nullopt;
}

}  // namespace kit
