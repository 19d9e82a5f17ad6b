#pragma once
// The UI kit's decisions as plain values: colour tokens, the two font rules,
// control sizes, icon-name resolution, page insets and the motion feedback.
// The QML kit reads these; nothing here needs a display.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/motion.hpp"

namespace kit {

// An sRGB colour with components 0-1 and an opacity.
struct Color {
  double red = 0, green = 0, blue = 0, opacity = 1;
  bool operator==(const Color&) const = default;
};

Color brandColor(double red, double green, double blue);
Color rgb255(int red, int green, int blue, double opacity = 1);
Color macWhite(double opacity);

struct GradientStop {
  Color color;
  double location = 0;
  bool operator==(const GradientStop&) const = default;
};

// Each token is built once, on first read, from any thread.
namespace brand {
const Color& night();
const Color& card();
const Color& field();
const Color& raised();
const Color& foregroundAlt();
const Color& foreground();
const Color& muted();
const Color& link();
const Color& accent();
const Color& accentDeep();
const Color& success();
const Color& danger();
const Color& raisedHigh();
const Color& abyss();
}  // namespace brand

namespace mac {
const Color& windowBackground();
const Color& cardFill();
const Color& hairline();
const Color& raisedFill();
const Color& dialogFill();
const Color& panelFill();
const Color& textSecondary();
const Color& textHeader();
const Color& panelText();
const Color& textTertiary();
const Color& accent();
const Color& success();
const Color& danger();
const Color& warning();
const Color& destructive();
const Color& neutral();
const Color& switchOn();
const Color& switchOff();
const Color& coral();
const Color& red();
const std::array<Color, 2>& blueGradient();
const std::array<GradientStop, 7>& spectrumStops();
}  // namespace mac

// Every token by its code name, for the QML theme; in declaration order.
struct NamedColor {
  std::string_view name;
  const Color* color;
};
const std::vector<NamedColor>& allColorTokens();

// Font weights as the platform's font system names them.
enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
// CSS-style numeric weight (100-900), the scale Qt takes.
int numericWeight(Weight weight);

struct FontSpec {
  std::string family;
  Weight weight = Weight::regular;
  double pixelSize = 13;
  // Does not follow a text-size setting.
  bool fixedSize = false;
  bool operator==(const FontSpec&) const = default;
};

// The faces of the brand family: 0 Regular, 1 Medium, 2 SemiBold, 3 Bold.
int brandFace(Weight weight);

// The fonts the process has: the brand family once registered (or the
// fallback when the bundle has no brand font), and the system font's stand-in.
struct FontFamilies {
  std::string brand = "Inter";
  std::string system = "Inter";
};
FontSpec brandFont(int face, double size, const FontFamilies& families);
FontSpec kitFont(double size, Weight weight, const FontFamilies& families);

// Buttons.
enum class ButtonSize { large, sheet, row, dialog, small, card, mini };
enum class ButtonStyle { primary, secondary, destructive, solidBlue, plain };
struct ButtonMetrics {
  double height = 0;
  double inset = 0;  // each side
  double fontSize = 0;
  bool operator==(const ButtonMetrics&) const = default;
};
ButtonMetrics buttonMetrics(ButtonSize size);
struct ButtonLook {
  std::optional<Color> fill;  // none: the shiny primary style draws the pill
  Color text;
  bool primaryPress = false;  // the shiny style's press; else opacity 0.75
};
ButtonLook buttonLook(ButtonStyle style, std::optional<Color> textColor);
constexpr double pressedOpacity = 0.75;

// The key a dialog's button answers: a cancelling button Escape, a
// confirming one Return unless it is destructive (an accidental Return must
// never forget a phone or turn something off), others none.
enum class DialogKey { none, defaultAction, cancelAction };
enum class DialogRole { none, confirms, cancels };
DialogKey dialogKey(ButtonStyle style, DialogRole role);
// Whether a focused button of `style` is pressed by Return as well as by
// Space: a destructive one by Space alone, for the same reason.
bool focusedAnswersReturn(ButtonStyle style);

// The ring around the control that has keyboard focus: a solid line outside
// the control's frame, following its corners.
struct FocusRing {
  Color color;
  double width = 0;
  double outset = 0;  // from the control's edge to the ring's inner edge
  bool operator==(const FocusRing&) const = default;
};
const FocusRing& focusRing();

// Icon names: Linux has no system symbols, so every icon draws from its
// asset "icon-" + name.
std::string iconAssetName(const std::string& name);
// The point size of a symbol drawn for an icon of `size`.
double symbolPointSize(const std::string& symbol, double size);

// Page scaffold.
struct ScaffoldInsets {
  double top = 44, side = 32, bottom = 40;
  bool operator==(const ScaffoldInsets&) const = default;
};
constexpr double scaffoldMaxWidth = 860;
ScaffoldInsets scaffoldInsets(double pageWidth, bool fullScreen);
// The column's width and its leading x inside a page of `pageWidth`.
struct ScaffoldColumn {
  double x = 0, width = 0;
  bool operator==(const ScaffoldColumn&) const = default;
};
ScaffoldColumn scaffoldColumn(double pageWidth, bool fullScreen);

// The gradient card's spectrum at T seconds since the reference date.
struct GradientFrame {
  double centerX = 0.5, centerY = 0.2, endRadius = 1.25;
  bool operator==(const GradientFrame&) const = default;
};
GradientFrame gradientCardFrame(double secondsSinceReferenceDate, bool reduceMotion);
// The frame laid over a card of `width` × `height`: its centre and the radii
// at which the last stop is reached, in the card's own units. The fractions
// are of the card's whole width and height, so the dark first stops hold
// the card's middle band where the name and status sit.
struct GradientEllipse {
  double centerX = 0, centerY = 0, radiusX = 0, radiusY = 0;
  bool operator==(const GradientEllipse&) const = default;
};
GradientEllipse gradientCardEllipse(const GradientFrame& frame, double width, double height);

// Success pop and wrong-code shake.
const presentation::KeyframeSequence& successPopScale();
const presentation::KeyframeSequence& wrongCodeShakeOffset();
// Whether a change of the success flag plays a pop; never on first show.
bool popOnChange(bool oldValue, bool newValue, bool reduceMotion);

// Hero line.
inline constexpr std::string_view heroFirstLine = "Tell your computer what to do.";
inline constexpr std::string_view heroSecondLine = "From literally anywhere.";
std::vector<double> heroCandidateSizes(double minimumSize);
// The first size whose width fits, else the smallest; none without candidates.
std::optional<double> heroChosenSize(double minimumSize, double offeredWidth,
                                     const std::function<double(double size)>& naturalWidth);

// Reduce motion: a command-line flag or environment value wins, else the
// desktop's animation setting, else motion is on.
bool reduceMotion(std::optional<bool> override, std::optional<bool> desktopAnimationsEnabled);
// "1"/"true"/"yes" and "0"/"false"/"no"; anything else is no override.
std::optional<bool> parseFlag(std::string_view text);

}  // namespace kit
