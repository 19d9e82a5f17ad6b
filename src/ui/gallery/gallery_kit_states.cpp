// The pictures of the kit's components, the connection lane, the pair
// success animation, the brand, the notch HUD and the activity card: QML
// items over the fixture, most of which read none of it.
#include <QColor>
#include <QString>
#include <cmath>

#include "presentation/activity_presenter.hpp"
#include "presentation/hud_view.hpp"
#include "ui/gallery/gallery_renderer.hpp"
#include "ui/hud_panel_window.hpp"

namespace gallery {
namespace {

// Passed as a picture's change function: the renderer applies it to its own copy of the fixture
// before it sets the process-wide reduce-motion flag, so motion is turned on for that picture and
// the next one starts from the base fixture again.
void withMotion(Fixture& f) { f.reduceMotion = false; }

// The entries give a name, a width, a height and the QML text, and no change function, so the
// fixture's reduced motion stays in force. The renderer puts the imports in front of the text and
// stretches the root item to the given size, which is why the root rectangles set no size of their
// own.
void addKit(std::vector<Picture>& out) {
  // Raw strings let the QML keep its double quotes unescaped. Such a string ends at the first
  // closing parenthesis followed directly by a double quote, so that pair must not occur within
  // the QML itself. Mistakes in the text show up when the picture is rendered, not when this file
  // is compiled.
  const Picture kit[] = {
    {"kit-buttons", 760, 300, R"(
Rectangle { color: Theme.color.macWindowBackground
  Column { x: 24; y: 24; spacing: 14
    Row { spacing: 10
      MacButton { title: "Primary"; style: "primary" }
      MacButton { title: "Secondary"; style: "secondary" }
      MacButton { title: "Destructive"; style: "destructive" }
      MacButton { title: "Solid blue"; style: "solidBlue" }
      MacButton { title: "Plain"; style: "plain" }
    }
    Row { spacing: 10
      MacButton { title: "Row"; style: "secondary"; size: "row" }
      MacButton { title: "Card"; style: "secondary"; size: "card" }
      MacButton { title: "Mini"; style: "secondary"; size: "mini" }
      MacButton { title: "Details"; style: "plain"; chevron: true }
      MacButton { title: "Coral"; style: "plain"; textColor: Theme.color.macCoral }
      MacButton { title: "200 wide"; style: "primary"; fixedWidth: 200 }
    }
    Item { width: 600; height: 36
      MacButton { title: "Fills its width"; style: "primary"; fixedWidth: Infinity } }
  } })"},
    {"kit-focus-ring", 520, 90, R"(
Rectangle { color: Theme.color.macWindowBackground
  Row { x: 24; y: 24; spacing: 18
    MacButton { title: "Primary"; style: "primary" }
    MacButton { id: focused; title: "Has focus"; style: "secondary" }
    MacSwitch { isOn: true; label: "A switch" }
  }
  Component.onCompleted: Qt.callLater(function() { focused.nextItemInFocusChain(true).forceActiveFocus() }) })"},
    {"kit-switch-spinner-icons", 520, 160, R"(
Rectangle { color: Theme.color.macWindowBackground
  Row { x: 24; y: 24; spacing: 18
    MacSwitch { isOn: false; label: "Off switch" }
    MacSwitch { isOn: true; label: "On switch" }
    MacSpinner { size: 16 }
    MacSpinner { size: 32 }
    MacIcon { name: "house"; size: 20 }
    MacIcon { name: "iphone"; size: 20; color: Theme.color.macAccent }
    MacIcon { name: "gearshape"; size: 20 }
    MacIcon { name: "creditcard"; size: 20 }
    MacIcon { name: "exclamationmark-circle-fill"; size: 16; color: Theme.color.macWarning }
    MacChevron {}
    MacRowValue { text: "Value" }
  }
  Row { x: 24; y: 90; spacing: 18
    MacVectorGlyph { glyph: "person"; width: 20; height: 20 }
    MacVectorGlyph { glyph: "envelope"; width: 20; height: 20 }
    MacVectorGlyph { glyph: "trash"; width: 20; height: 20; color: "#F87171" }
    MacVectorGlyph { glyph: "trash"; width: 40; height: 20 }
    MacAppIcon { size: 40 }
  } })"},
    {"kit-scaffold-group-rows", 900, 560, R"(
Rectangle { color: Theme.color.macWindowBackground
MacPageScaffold { anchors.fill: parent; title: "Settings"; subtitle: "A subtitle set at 14 points in the secondary text colour wraps onto as many lines as it needs rather than being cut short, whatever the width of the page."
  MacSectionHeader { title: "Section header" }
  Item { width: 1; height: 8 }
  MacGroup {
    MacHomeRow { title: "A row"; subtitle: "With a subtitle"; leading: Component { MacIcon { name: "house"; size: 20 } }
                 trailing: Component { MacChevron {} } }
    MacDivider { leading: 50; lineOpacity: 0.06 }
    MacHomeRow { title: "A switch row"; leading: Component { MacIcon { name: "gearshape"; size: 20 } }
                 trailing: Component { MacSwitch { isOn: true; label: "A switch row" } } }
    MacDivider { leading: 50; lineOpacity: 0.06 }
    MacHomeRow { title: "A value row"; trailing: Component { MacRowValue { text: "Value" } } }
  }
  Item { width: 1; height: 16 }
  MacHomeHeader { title: "Home header"; trailing: "2 of 3" }
} } )"},
    {"kit-gradient-card", 420, 200, R"(
Rectangle { color: Theme.color.macWindowBackground
  MacGradientCard { x: 20; y: 20; width: 380; height: 160; cornerRadius: 16; timeSource: TimeSource { still: 0 }
    Text { x: 20; y: 20; text: "Gradient card"; color: "white"; font: Theme.kitFont(15, Font.DemiBold) } } })"},
    {"kit-dialog", 520, 300, R"(
Rectangle { color: Theme.color.macWindowBackground
  MacDialog { x: 50; y: 20; dialogWidth: 420
    title: "A dialog title long enough to wrap onto a second line inside the fixed width"
    MacDialogText { text: "Dialog body text in the secondary colour, wrapping within the card and never truncated." }
    actions: [ MacButton { title: "Cancel"; style: "secondary"; size: "dialog" },
               MacButton { title: "Confirm"; style: "primary"; size: "dialog" } ]
  } })"},
    {"kit-pop-and-shake", 420, 120, R"(
Rectangle { color: Theme.color.macWindowBackground
  Row { x: 30; y: 30; spacing: 40
    Rectangle { id: a; width: 40; height: 40; radius: 20; color: Theme.color.macSuccess
      transform: SuccessPop { target: a; elapsed: 0.09 } }
    Rectangle { id: b; width: 40; height: 40; radius: 20; color: Theme.color.macSuccess
      transform: SuccessPop { target: b } }
    Rectangle { width: 120; height: 40; radius: 8; color: Theme.color.brandField
      border.color: Theme.color.macDanger
      transform: WrongCodeShake { elapsed: 0.06 } }
  } })"},
    {"kit-hero-line", 900, 240, R"(
Rectangle { color: Theme.color.brandNight
  Column { anchors.centerIn: parent; spacing: 20
    HeroLine { minimumSize: 22; offeredWidth: 820 }
    HeroLine { minimumSize: 22; offeredWidth: 380 }
  } })"},
  };
  // The array is const, so its pictures are copied, and they keep their order behind whatever out
  // already holds.
  out.insert(out.end(), std::begin(kit), std::end(kit));
  // Shows eight tones, four to a row, and then a label far longer than the others, which makes a
  // change in wrapping or truncation visible.
  out.push_back({"kit-status-pills", 700, 200, R"(
Rectangle { color: Theme.color.macWindowBackground
  Column { x: 20; y: 20; spacing: 10
    Row { spacing: 18
      MacStatusView { label: "Connected"; tone: "success" }
      MacStatusView { label: "Not allowed"; tone: "error" }
      MacStatusView { label: "Neutral"; tone: "neutral" }
      MacStatusView { label: "Progress"; tone: "progress" }
    }
    Row { spacing: 18
      MacStatusView { label: "Unavailable"; tone: "unavailable" }
      MacStatusView { label: "Needs attention"; tone: "warning" }
      MacStatusView { label: "Reconnecting…"; tone: "connecting" }
      MacStatusView { label: "Turning on…"; tone: "reaching" }
    }
    MacStatusView { label: "A long status statement stays on one line and widens instead of wrapping"; tone: "success" }
  } })"});
}

// The lane at its three sizes: mid-loop while connecting, and at rest, in
// a picture as large as the lanes it holds.
void addLanes(std::vector<Picture>& out) {
  // The scale stays text because it goes both into the picture's name and into the QML. For "2"
  // the picture is lane-scale-2, its inline lanes get laneScale 2 and its card lanes 2 * 0.36 =
  // 0.72.
  for (const char* scale : {"1", "2", "4"}) {
    // The leading QByteArray makes each + join text; two bare literals could not be added. The
    // root's implicit size is the column plus 20 on each side, but at least 900 by 600, so a
    // column 1000 wide gives a picture 1040 wide. Motion is switched on by the QML itself when the
    // root completes, after the renderer has applied the fixture's setting.
    const QByteArray qml = QByteArray(R"(
Rectangle { color: Theme.color.macCardFill
  implicitWidth: Math.max(900, lanes.width + 40); implicitHeight: Math.max(600, lanes.height + 40)
  Component.onCompleted: Theme.reduceMotion = false
  Column { id: lanes; x: 20; y: 20; spacing: 16
    Row { spacing: 24
      ConnectionLane { size: "inline"; laneScale: )") + scale + R"(; timeSource: TimeSource { still: 2.05 } }
      ConnectionLane { size: "inline"; direction: "reach"; laneScale: )" + scale + R"(; timeSource: TimeSource { still: 1.58 } }
      ConnectionLane { size: "inline"; laneScale: )" + scale + R"(; connecting: false; timeSource: TimeSource { still: 2 } }
    }
    Row { spacing: 24
      ConnectionLane { size: "cardPhone"; laneScale: )" + scale + R"( * 0.36; timeSource: TimeSource { still: 2.05 } }
      ConnectionLane { size: "cardPhone"; laneScale: )" + scale + R"( * 0.36; connecting: false; timeSource: TimeSource { still: 2 } }
    }
    Row { spacing: 24
      ConnectionLane { size: "cardMac"; laneScale: )" + scale + R"( * 0.36; timeSource: TimeSource { still: 0.25 } }
      ConnectionLane { size: "cardMac"; laneScale: )" + scale + R"( * 0.36; connecting: false; timeSource: TimeSource { still: 2 } }
    }
  } })";
    // Zero for both width and height tells the renderer to size the view from the root's implicit
    // size, rounded up. With just one of them zero, the view would be resized to the numbers as
    // given.
    out.push_back({std::string("lane-scale-") + scale, 0, 0, qml});
  }
}

// The pair success animation at fixed instants, in motion and still.
void addPairSuccess(std::vector<Picture>& out) {
  // The instant is pasted as text into both the name and the time source, so pair-success-t1.35 is
  // the picture at 1.35. The sea is looked up by objectName among the view's direct children; if
  // it is renamed or nested deeper, the loop finds nothing, reports nothing, and the sea goes on
  // moving, so the picture would differ between runs.
  for (const char* at : {"0.5", "1.35", "2.2", "3.0"})
    out.push_back({std::string("pair-success-t") + at, 1200, 780,
                   // The sea behind holds at its still time: it runs on the wall clock.
                   QByteArray("PairSuccessView { id: view; title: \"Ana’s phone is paired\"; subtitle: \"Connected\"; "
                              "Component.onCompleted: { for (let i = 0; i < view.children.length; ++i) if (view.children[i]"
                              ".objectName === \"pairSuccessSea\") view.children[i].still = true } timeSource: TimeSource { still: ") + at + " } }",
                   withMotion});
  // Without withMotion the fixture's reduced motion applies, which gives the still form, so no
  // instant has to be set.
  out.push_back({"pair-success-still", 1200, 780,
                 "PairSuccessView { title: \"Ana’s phone is paired\"; subtitle: \"Paired\" }"});
}

// A picture the way the QML text for it is put together below.
auto collector(std::vector<Picture>& out) {
  // The lambda refers to the caller's vector and does not copy it, so it must not outlive that
  // vector. Its last argument is ignored: callers pass nullptr, and the picture gets no change
  // function. The return type is deduced, so this definition has to stay above the functions that
  // call it.
  return [&out](const QString& name, int width, int height, const QByteArray& qml, std::nullptr_t) {
    out.push_back({name.toStdString(), width, height, qml});
  };
}

// Each group below is a table of name endings and QML fragments, run through one helper that adds
// the common background. A new variant therefore needs just a new table row, with an ending not
// used before in its group.
void addBrand(std::vector<Picture>& out) {
  // The brand: the sea, the shiny button, the mascot's poses and moods, the
  // lockup at the widths its callers use, and the launch intro at key times.
  {
    // The body becomes the content of a brandNight rectangle and may hold several sibling items;
    // later ones are drawn over earlier ones. The closing brace is added here, so a body must
    // balance only its own braces.
    auto brand = [&](std::string name, int w, int h, const QByteArray& body) {
      out.push_back({std::move(name), w, h, "Rectangle { color: Theme.color.brandNight\n" + body + "\n}"});
    };
    // The sea is held still because it otherwise runs on the wall clock, and two runs would give
    // different pictures.
    brand("brand-sea", 640, 400, "SeaBackground { anchors.fill: parent; zoom: 0.3; brightness: 0.9; still: true }");
    // The first text of a pair ends the picture's name and the second is pasted into SeaFade as
    // its properties. The vignette is given no length and so keeps the component's own default.
    const std::pair<const char*, const char*> fades[] = {
        {"bottom", "edge: \"bottom\"; length: 200"},
        {"trailing", "edge: \"trailing\"; length: 200"},
        {"vignette", "edge: \"vignette\""},
    };
    for (const auto& [edge, props] : fades) {
      // The pointer from c_str() belongs to a temporary string that lives until the end of this
      // statement. That is long enough, as brand takes its name as a std::string and so makes its
      // own copy. SeaFade comes after the sea in the text so that it is drawn above it.
      brand((std::string("brand-sea-fade-") + edge).c_str(), 640, 600,
            QByteArray("SeaBackground { anchors.fill: parent; zoom: 0.3; brightness: 0.9; still: true }\n"
                       "SeaFade { anchors.fill: parent; ") + props + " }");
    }
    // The same text serves as the QML boolean and, by its first letter, picks the name: "true"
    // gives brand-shiny-button-pressed and "false" gives brand-shiny-button-rest.
    for (const char* pressed : {"false", "true"}) {
      // Three items share the rectangle at 30, 20 that is 240 wide: the button, the shiny
      // background over it, and the label once more on top, because the background lies above the
      // button's own title.
      brand(std::string("brand-shiny-button-").append(pressed[0] == 't' ? "pressed" : "rest").c_str(), 300, 90,
            QByteArray("MacButton { x: 30; y: 20; title: \"Continue\"; fixedWidth: 240; style: \"primary\" }\n"
                       "ShinyPrimaryBackground { x: 30; y: 20; width: 240; height: 50; pressed: ") + pressed + " }\n" +
                "Text { x: 30; y: 20; width: 240; height: 50; text: \"Continue\"; color: \"white\";"
                " horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }");
    }
    // The second text is a JavaScript expression that the QML engine evaluates. Object.assign
    // overrides the named fields on the object markRest() returns and leaves its other fields
    // alone, so smile-half differs from rest in smileReveal. The mark takes a bare mark pose,
    // hence .mark on a mood and .pose on an intro frame. Names carry rounded values: intro-full-80
    // asks for 80.30303.
    const std::pair<const char*, const char*> poses[] = {
        {"rest", "BrandVisuals.markRest()"},
        {"blink", "Object.assign(BrandVisuals.markRest(), {eyeScaleY: 0.08, eyeDY: 0.815})"},
        {"look-aside", "Object.assign(BrandVisuals.markRest(), {eyesDX: 1.2, eyesDY: 0.45})"},
        {"smile-half", "Object.assign(BrandVisuals.markRest(), {smileReveal: 0.5})"},
        {"tail-swing", "Object.assign(BrandVisuals.markRest(), {tailAngle: -0.209})"},
        {"tail-tucked", "Object.assign(BrandVisuals.markRest(), {tailAngle: -0.873, tailScale: 0.35})"},
        {"look-down", "BrandVisuals.moodPose(\"lookDown\", 100).mark"},
        {"intro-full-0", "BrandVisuals.introFrame(true, 0).pose"},
        {"intro-full-15", "BrandVisuals.introFrame(true, 15).pose"},
        {"intro-full-25", "BrandVisuals.introFrame(true, 25).pose"},
        {"intro-full-62", "BrandVisuals.introFrame(true, 62).pose"},
        {"intro-full-80", "BrandVisuals.introFrame(true, 80.30303).pose"},
    };
    for (const auto& [name, pose] : poses) {
      // A mark of 120 at offset 20 leaves a margin of 20 on each side of the 160 square, room for
      // poses that move the tail.
      brand((std::string("brand-mascot-") + name).c_str(), 160, 160,
            QByteArray("B2Mark { x: 20; y: 20; size: 120; pose: ") + pose + " }");
    }
    // Unlike the mark above, a lockup is given the whole result of moodPose, without .mark. The
    // entries without a fixedPose show the lockup's own pose, and the numbers in their names are
    // the widths without the fraction: regular-266 is 266.25 wide.
    const std::pair<const char*, const char*> lockups[] = {
        {"regular-266", "lockupWidth: 266.25"},
        {"regular-118", "lockupWidth: 118"},
        {"regular-132", "lockupWidth: 132"},
        {"compact-141", "lockupWidth: 141; compact: true"},
        {"mood-unlock-shake", "lockupWidth: 266.25; fixedPose: BrandVisuals.moodPose(\"unlock\", 28)"},
        {"mood-look-down", "lockupWidth: 266.25; fixedPose: BrandVisuals.moodPose(\"lookDown\", 100)"},
        {"welcome-20", "lockupWidth: 266.25; fixedPose: BrandVisuals.welcomePose(20)"},
        {"welcome-30", "lockupWidth: 266.25; fixedPose: BrandVisuals.welcomePose(30)"},
    };
    for (const auto& [name, props] : lockups) {
      // The picture has one size for all widths: the widest lockup ends at 20 + 266.25 = 286.25 of
      // 310, and narrower ones leave more of the background free on the right.
      brand((std::string("brand-lockup-") + name).c_str(), 310, 130, QByteArray("BrandLockup { x: 20; y: 16; ") + props + " }");
    }
  }

}

// The values go through presentation::hudRow and presentation::edgeFrameStyle instead of being
// written out here, so a change to the HUD's wording, colours or sizes appears in these pictures
// without an edit.
void addHUD(std::vector<Picture>& out) {
  const auto render = collector(out);
  // The notch HUD in its five states, over a stand-in desktop, and screens
  // with the red frame while a phone controls a task.
  {
    // composited comes last and has a default, so a row of the table may leave it out and is then
    // drawn with compositing.
    struct HUDShot {
      const char* name;
      presentation::HUDState state;
      bool takeOver;
      // Without a compositing manager: the body alone, with no glow or shadow.
      bool composited = true;
    };
    // hud-takeover and hud-cooking-no-compositor both use the cooking state: the first differs
    // from hud-cooking by takeOver, the second by composited, so comparing them with it shows the
    // effect of that flag alone.
    const HUDShot shots[] = {
        {"hud-cooking", presentation::HUDState::cooking, false},
        {"hud-waiting", presentation::HUDState::waiting, false},
        {"hud-done", presentation::HUDState::done, false},
        {"hud-stopped", presentation::HUDState::stopped, false},
        {"hud-takeover", presentation::HUDState::cooking, true},
        {"hud-cooking-no-compositor", presentation::HUDState::cooking, false, false},
    };
    for (const auto& shot : shots) {
      presentation::HUDViewValues values;
      // shown has to hold a value before its state can be set through the arrow. The row is
      // dereferenced below without a test, which relies on hudRow giving one for a shown state.
      values.shown = presentation::HUDTimeline::Shown{};
      values.shown->state = shot.state;
      values.takeOver = shot.takeOver;
      const auto row = *presentation::hudRow(values);
      // name() writes the colour as #rrggbb, a form QML accepts as a quoted colour: 255, 0, 128
      // becomes #ff0080.
      const auto color = QColor(row.wordColor.red, row.wordColor.green, row.wordColor.blue).name();
      // arg() fills the lowest-numbered marker still left, so the calls must follow the order of
      // the markers: text and icon take %1 and %2, iconSize %3, colour and calm %4 and %5, the two
      // sizes %6 and %7, state and composited %8 and %9. A new marker in the middle means
      // renumbering those after it. rawValue is read with its length, so no terminating null is
      // needed.
      const QByteArray qml = QStringLiteral(
                                 "Rectangle { color: \"#5b6b82\"\n"
                                 "  Rectangle { width: parent.width; height: 24; color: \"#2a2f38\" }\n"
                                 "  MacHUDPanel { anchors.horizontalCenter: parent.horizontalCenter; width: implicitWidth;"
                                 " height: implicitHeight; shownRow: true; text: \"%1\"; icon: \"%2\"; iconSize: %3;"
                                 " wordColor: \"%4\"; calm: %5; bodyWidth: %6; topSpacer: %7; hudState: \"%8\"; composited: %9 } }")
                                 .arg(QString::fromStdString(row.text), QString::fromLatin1(ui::hudIconName(row.icon)))
                                 .arg(row.iconSize)
                                 .arg(color, row.calm ? QStringLiteral("true") : QStringLiteral("false"))
                                 .arg(row.bodyWidth)
                                 .arg(row.topSpacer)
                                 .arg(QString::fromUtf8(presentation::rawValue(row.state).data(),
                                                        qsizetype(presentation::rawValue(row.state).size())),
                                      shot.composited ? QStringLiteral("true") : QStringLiteral("false"))
                                 .toUtf8();
      render(QString::fromUtf8(shot.name), 520, 140, qml, nullptr);
    }
    const auto& frame = presentation::edgeFrameStyle;
    // The channels are divided by 255 in the QML because Qt.rgba expects 0 to 1, and JavaScript
    // division keeps the fraction; the opacity goes in unchanged. The text refers to nothing but
    // its parent, so it fits inside one desktop and also inside both screens of the second
    // picture, where 640 + 512 fills the width of 1152 and 30 + 300 + 30 the height of 360.
    const QString border = QStringLiteral("Rectangle { anchors.fill: parent; color: \"transparent\"; border.width: %1;"
                                          " border.color: Qt.rgba(%2 / 255, %3 / 255, %4 / 255, %5) }")
                               .arg(frame.lineWidth)
                               .arg(frame.red)
                               .arg(frame.green)
                               .arg(frame.blue)
                               .arg(frame.opacity);
    render(QStringLiteral("hud-control-frame"), 640, 400,
           (QStringLiteral("Rectangle { color: \"#5b6b82\"\n  ") + border + QStringLiteral(" }")).toUtf8(), nullptr);
    // Two screens side by side, of different sizes: a frame round each.
    render(QStringLiteral("hud-control-frames-two-screens"), 1152, 360,
           (QStringLiteral("Rectangle { color: \"#1b1e24\"\n"
                           "  Repeater { model: [[0, 0, 640, 360], [640, 30, 512, 300]]\n"
                           "    Rectangle { x: modelData[0]; y: modelData[1]; width: modelData[2];"
                           " height: modelData[3]; color: \"#5b6b82\"\n      ") +
            border + QStringLiteral(" } } }"))
               .toUtf8(),
           nullptr);
  }
}

// The panel's properties are written out as literals here, so these two pictures do not follow
// changes in the wording the application produces.
void addActivity(std::vector<Picture>& out) {
  const auto render = collector(out);
  // The floating activity card of a working task and of a phone in control.
  render(QStringLiteral("activity-panel-working"), 420, 300,
         "Rectangle { color: \"#5b6b82\"\n"
         "  MacActivityPanel { title: \"Tavrin is working\"; subtitle: \"Requested from Ada\u2019s phone\";"
         " stopTitle: \"Stop\"; showsProgress: true; phaseWord: \"Cooking\"; step: \"Opening the Downloads folder\";"
         " quotedLines: [\"Tidy the downloads\"] } }",
         nullptr);
  // The icon's colour is given as fractions: 107 / 255 is about 0.42 and 99 / 255 about 0.39.
  // showsProgress, phaseWord and step are left unset, so the panel's defaults apply to them.
  render(QStringLiteral("activity-panel-controlled"), 420, 260,
         "Rectangle { color: \"#5b6b82\"\n"
         "  MacActivityPanel { iconName: \"iphone\"; iconColor: Qt.rgba(1, 107 / 255, 99 / 255, 1);"
         " title: \"Ada\u2019s phone is controlling this Mac\"; subtitle: \"Take Over \u00b7 Tavrin is paused\";"
         " detail: \"Pointer and keyboard input is coming from the phone.\" } }",
         nullptr);
}

}  // namespace

// The functions append to one vector, so the order of the calls is the order of the pictures.
// Names must be unique across the groups, because the renderer saves a picture as its name plus
// .png in one folder and a second one of the same name would replace the first.
std::vector<Picture> componentPictures() {
  std::vector<Picture> out;
  addKit(out);
  addLanes(out);
  addPairSuccess(out);
  addBrand(out);
  addHUD(out);
  addActivity(out);
  return out;
}

}  // namespace gallery
