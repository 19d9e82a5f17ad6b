// The texts made from the agent's own words: markdown to one line, the
// narration's sentences and rejections, and step sentences as progress
// phrases.
#include <gtest/gtest.h>

#include <string>

#include "task/narration.hpp"
#include "task/reply_markdown.hpp"
#include "task/task_text.hpp"

namespace {

using namespace presentation;

// One input text and the exact text expected from it; the loops print the input when a row fails.
struct Case {
  std::string input;
  std::string expected;
};

TEST(ReplyMarkdown, PlainTextOfBlocksAndInlineMarkup) {
  // Blocks are joined by one space and table cells by a middle dot, while a table's dashed row
  // disappears. A marker counts only in its proper form: "#Tag" lacks the space of a heading, and
  // "1234." has too many digits for a list number. The empty table row still takes a place between
  // its neighbours, hence the two spaces in "before  after". The character references &#x41; and
  // &#66; decode to A and B.
  const std::vector<Case> cases{
      {"Use **bold**, `code` and [the docs](https://example.com/x) here.", "Use bold, code and the docs here."},
      {"## Plan\n- first step\n2) second step", "Plan first step second step"},
      {"| Name | Size |\n|---|:---:|\n| a.txt | 2 KB |", "Name \u00B7 Size a.txt \u00B7 2 KB"},
      {"| Name | Size |\n| --- | --- |\n| a | b |", "Name \u00B7 Size a \u00B7 b"},
      {"```sh\nls -la\n```", "ls -la"},
      {"```\nls -la\n```", "ls -la"},
      {"#Tag and -word\n1234. not a list", "#Tag and -word 1234. not a list"},
      {"before\n|  |  |\nafter", "before  after"},
      {"**never closed bold", "never closed bold"},
      {"   \n\t", ""},
      {"```\n|---|---|\n```", ""},
      {"*em* and __strong__ and _under_", "em and strong and under"},
      {"\\*not emphasis\\* &amp; &#x41;&#66;", "*not emphasis* & AB"},
      {"see <https://example.com> and ![logo](a.png)", "see https://example.com and logo"},
      {"keeps  two\tspaces", "keeps  two\tspaces"},
      {"a\r\nb", "a b"},
      {"\u2022 dot bullet\n\u00B7 middle dot", "dot bullet middle dot"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyMarkdown::plainText(c.input), c.expected) << c.input;
}

TEST(ReplyMarkdown, BlocksKeepTheirKindAndMarker) {
  using namespace ReplyMarkdown;
  // A numbered item keeps its marker as written, "10)", while the signs of headings and bullets
  // are dropped.
  EXPECT_EQ(blocks("# Title\n* item\n10) ten\nplain"),
            (std::vector<Block>{Heading{"Title"}, Bullet{"item"}, Numbered{"10)", "ten"}, Paragraph{"plain"}}));
  // Markers without a partner go too, but the spaces around them stay: the lone ** and ` leave two
  // spaces after d.
  EXPECT_EQ(stripMarkers("**a** __b__ `c` [d](e) ** `"), "a b c d  ");
}

TEST(Narration, MechanicalText) {
  // Paths, addresses, command options, tags and code operators make a text mechanical, and so does
  // an unbroken run of more than 40 characters: 41 is over the limit, 40 is not. A dash with
  // spaces on both sides is ordinary punctuation, unlike the one in "-la".
  const std::vector<std::pair<std::string, bool>> cases{
      {"See /usr/local/bin for details.", true},
      {"Run ls -la now", true},
      {"Saved it to ~/Desktop", true},
      {"Check the report.", false},
      {"Open https://example.com", true},
      {"make && make install", true},
      {"Use the <div> tag", true},
      {"call foo(x);", true},
      {"if a == b", true},
      {std::string(41, 'a'), true},
      {std::string(40, 'a'), false},
      {"Write the summary - briefly", false},
  };
  for (const auto& [text, mechanical] : cases) EXPECT_EQ(isMechanicalText(text), mechanical) << text;
}

TEST(Narration, SentencesAndStockSentences) {
  // A line break ends a sentence as well. The full stop at a cut is dropped while "!" and "?" are
  // kept, and the ellipsis inside the last sentence does not cut it.
  EXPECT_EQ(splitSentences("First line.\nSecond line! Third one? Fourth part... and more"),
            (std::vector<std::string>{"First line", "Second line!", "Third one?", "Fourth part... and more"}));
  EXPECT_EQ(narrationSentence("Paused. Done so far: opened Mail. Sign in to Mail on your computer."),
            "Sign in to Mail on your computer.");
  EXPECT_EQ(narrationSentence("Paused. Done so far: opened Mail."), "");
  EXPECT_EQ(narrationSentence("Can you sign in?"), "Can you sign in?");
  EXPECT_EQ(stripStockSentences("Done: sent the mail. All three files were moved."), "All three files were moved.");
  // With no stock sentence to remove, only the outer blanks go; markdown and the inner line break
  // survive.
  EXPECT_EQ(stripStockSentences("  **Moved** the files.\nAll good.  "), "**Moved** the files.\nAll good.");
  EXPECT_EQ(stripStockSentencesOrEmpty("Done: everything."), "");
  EXPECT_EQ(stripStockSentences("Not everything is done. Moved two files."), "Moved two files.");
  // A text that opens with the stock admission is replaced as a whole, so the trailing "sorry" is
  // lost too.
  EXPECT_EQ(outcomeText("  Not everything is done, sorry"),
            "I didn\u2019t see the result on the screen. Take a quick look on your computer.");
  EXPECT_EQ(outcomeText("Done: a. Sent it. Bye."), "Sent it. Bye.");
}

TEST(Narration, LabelsAndWaitSentences) {
  EXPECT_EQ(progressLabel(std::nullopt, std::nullopt), "Working");
  EXPECT_EQ(progressLabel(std::string("reading"), std::nullopt), "Checking files");
  // A displayable step wins over the activity word. A path is mechanical, so the next case falls
  // back to the word's own label, and an unknown word such as "juggling" becomes "Working".
  EXPECT_EQ(progressLabel(std::string("opening"), std::string("Opening **Mail**")), "Opening Mail");
  EXPECT_EQ(progressLabel(std::string("opening"), std::string("/Applications/Mail.app")), "Opening");
  EXPECT_EQ(progressLabel(std::string("juggling"), std::nullopt), "Working");
  // For an empty message the last argument picks the fallback: false asks the user to hand back,
  // true promises to continue unasked.
  EXPECT_EQ(waitMessage("", std::nullopt, false), "Tavrin needs you to do a step on your computer, then hand back.");
  EXPECT_EQ(waitMessage("", std::nullopt, true),
            "Tavrin needs you to do something on your computer. I\u2019ll continue as soon as it\u2019s done.");
  // This hold reason overrides the message it is given; "Sign in please" does not appear.
  EXPECT_EQ(waitMessage("Sign in please", WaitHoldReason::localSecureInteractionRequired, false),
            "macOS is asking something on your computer that only someone there can answer. I\u2019ll continue as "
            "soon as it\u2019s answered.");
  EXPECT_EQ(waitMessage("Sign in to **Mail**", std::nullopt, false), "Sign in to Mail");
  // Blank and mechanical lines both give nullopt, so a caller has one test for "nothing to show".
  EXPECT_EQ(displayableLine(std::string("  ")), std::nullopt);
  EXPECT_EQ(displayableLine(std::string("cat ~/notes.txt")), std::nullopt);
}

TEST(ProgressPhrase, ImperativesBecomeParticiples) {
  // Only a capitalised first word made of letters is turned, so "open", "OPEN" and "Open2" stay as
  // they are. After it, a lower-case verb directly behind the first "and" is turned as well:
  // "Click" is left alone, "then" blocks the change, and a second "and" is not looked at.
  const std::vector<Case> cases{
      {"Open Safari and click Downloads", "Opening Safari and clicking Downloads"},
      {"Open Safari and Click Downloads", "Opening Safari and Click Downloads"},
      {"  open Safari ", "open Safari"},
      {"Browsing the web", "Browsing the web"},
      {"Cross-check the totals", "Cross-checking the totals"},
      {"Format the table", "Formating the table"},
      {"Submit the form and log out", "Submitting the form and logging out"},
      {"Quit Mail", "Quitting Mail"},
      {"Cancel the order", "Canceling the order"},
      {"Open Mail and read it and reply", "Opening Mail and reading it and reply"},
      {"Open Mail and then reply", "Opening Mail and then reply"},
      {"OPEN Mail", "OPEN Mail"},
      {"Open2 Mail", "Open2 Mail"},
      {"Open", "Opening"},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(progressPhrase(c.input), c.expected) << c.input;
  // The spelling rules one by one: "ie" becomes "y", a silent e is dropped but "see" and "be" keep
  // theirs, and a final consonant doubles in "skim" but not after the two vowels of "zoom".
  const std::vector<Case> forms{{"lie", "lying"},     {"see", "seeing"},   {"be", "being"},       {"make", "making"},
                                {"skim", "skimming"}, {"zoom", "zooming"}, {"visit", "visiting"}, {"go", "going"}};
  for (const auto& c : forms) EXPECT_EQ(ingForm(c.input), c.expected) << c.input;
  for (auto verb : {"drag", "get", "log", "plan", "put", "quit", "run", "scan", "set", "stop", "submit", "skim"})
    EXPECT_TRUE(doublesFinalConsonant(verb)) << verb;
  for (auto verb : {"open", "format", "fix", "show", "equal", "edit", "visit"})
    EXPECT_FALSE(doublesFinalConsonant(verb)) << verb;
}

TEST(TaskText, UnicodeRules) {
  // A family emoji and an accented letter are one character each.
  EXPECT_EQ(characterCount("e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467"), 2u);
  // The cut falls after the combining accent: one character here is two code points, and splitting
  // them would lose the accent.
  EXPECT_EQ(firstCharacters("e\u0301x", 1), "e\u0301");
  // trimSpaces() leaves line breaks alone, so the final newline also shields the space before it.
  // The next function removes both kinds.
  EXPECT_EQ(trimSpaces("\u00A0\t a \n"), "a \n");
  EXPECT_EQ(trimBlanksAndLineBreaks("\u2028 a\u0085"), "a");
  // "\r\n" counts as one break; taken as two it would add an empty line after "a".
  EXPECT_EQ(splitLines("a\r\nb\rc\u2029d"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(whitespaceWords(" a\u3000b\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(TaskText, AHostilePatternInputGivesUpQuickly) {
  // Quadratic for the call pattern: an identifier and "(" again and again.
  std::string hostile;
  while (hostile.size() < (1u << 20)) hostile += "a(";
  // The search gives up at its step limit instead of running for minutes,
  // and text too costly to judge counts as mechanical.
  std::string spaced;
  while (spaced.size() < (1u << 20)) spaced += "a( ";
  // Ten repeats of "a( " are judged in full and pass, so the long text is called mechanical for
  // its cost and not for its content.
  EXPECT_FALSE(isMechanicalText(spaced.substr(0, 30)));
  EXPECT_TRUE(isMechanicalText(spaced));
  // No ")" ever comes, so from each "a" the pattern can run to the end of the megabyte before it
  // fails.
  EXPECT_FALSE(text_patterns::find(R"([A-Za-z_][A-Za-z0-9_.]*\([^)]*\)\s*[.;)])", hostile));
  // find() gives an empty result for "no match" as well as for giving up; this flag, read before
  // any further search, tells them apart.
  EXPECT_TRUE(text_patterns::lastSearchTimedOut());
}

}  // namespace
