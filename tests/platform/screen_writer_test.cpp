/*
 * Checks the exact bytes by which a page of code page 437 characters and colour attributes reaches
 * a terminal. The tests fill a Video, pass it to a ScreenWriter's frame() and count or compare the
 * sequences in the string that comes back. The writer remembers what it sent, so the order of
 * calls matters: a first frame draws the whole page, later ones send the differences, and a resize
 * or invalidate() brings the whole page again. Other tests fix the choices made beforehand: the
 * colour mode, the glyph set and the codes a terminal description offers.
 */
#include "platform/terminal/screen_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace platform::terminal {
namespace {

// Matches are counted without overlap, since each search resumes behind the last match: "aa" is
// found once in "aaa". The text sought must not be empty, or the search would stay in one place
// and never end.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Rows and columns count from 1, and 80 x 25 cells give the 2000 that the tests below count. The
// cursor keeps its defaults, which the expected strings show to be row 1, column 1.
Video Filled(std::uint8_t character, std::uint8_t attribute) {
  Video video;
  for (int row = 1; row <= Video::Rows; ++row)
    for (int column = 1; column <= Video::Columns; ++column) {
      video.character(row, column) = character;
      video.attribute(row, column) = attribute;
    }
  return video;
}

// The low four bits are the text colour, the next three the background, and bit 7 blinks. PC
// colours have blue as 1 and red as 4, ANSI the reverse, so numbers are translated: in 0x4E the
// text is 14 = 8 + 6, where 6 (red and green) becomes ANSI 3 and the 8 becomes bold, and
// background 4 becomes 1, giving 1;33;41. The leading 0 clears whatever attributes were set
// before.
TEST(AttributeSgr, ColoursInEachMode) {
  struct Case {
    std::uint8_t attribute;
    ColourMode mode;
    const char* sgr;
  } cases[] = {
      {0x07, ColourMode::Basic8, "\x1b[0;37;40m"},
      {0x1F, ColourMode::Basic8, "\x1b[0;1;37;44m"},  // bright white via bold, blue
      {0x4E, ColourMode::Basic8, "\x1b[0;1;33;41m"},  // yellow is bright brown
      {0x08, ColourMode::Basic8, "\x1b[0;1;30;40m"},  // dark grey is bright black
      {0x94, ColourMode::Basic8, "\x1b[0;31;44;5m"},  // blinking red on blue
      {0x1F, ColourMode::Indexed256, "\x1b[0;38;5;15;48;5;4m"},
      {0x34, ColourMode::Indexed256, "\x1b[0;38;5;1;48;5;6m"},  // red on cyan
      {0x06, ColourMode::Indexed256, "\x1b[0;38;5;3;48;5;0m"},  // brown
      {0x08, ColourMode::Indexed256, "\x1b[0;38;5;8;48;5;0m"},
      {0xF1, ColourMode::Indexed256, "\x1b[0;38;5;4;48;5;7;5m"},  // bit 7 blinks, background stays 7
      {0x06, ColourMode::TrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {0x78, ColourMode::TrueColour, "\x1b[0;38;2;85;85;85;48;2;170;170;170m"},
      {0x9F, ColourMode::TrueColour, "\x1b[0;38;2;255;255;255;48;2;0;0;170;5m"},
  };
  // The attribute is cast to int because a uint8_t would print as a character.
  for (const Case& c : cases)
    EXPECT_EQ(AttributeSgr(c.attribute, c.mode), c.sgr)
        << "attribute " << int(c.attribute) << " mode " << int(c.mode);
}

// The second argument weighs most: truecolor or 24bit give true colour even beside a terminfo
// count of 8, and "yes" lifts a plain xterm to 256 colours. When it is empty, 256 colours come
// from either the terminal's name or the terminfo count; a plain name with a count of -1 gets the
// basic eight.
TEST(DetectColourMode, FromTermColortermAndTerminfo) {
  struct Case {
    const char* term;
    const char* colorterm;
    int terminfo;
    ColourMode mode;
  } cases[] = {
      {"xterm", "", 8, ColourMode::Basic8},
      {"linux", "", -1, ColourMode::Basic8},
      {"xterm-256color", "", -1, ColourMode::Indexed256},
      {"xterm", "", 256, ColourMode::Indexed256},
      {"xterm", "yes", 8, ColourMode::Indexed256},
      {"xterm-256color", "truecolor", 256, ColourMode::TrueColour},
      {"xterm", "24bit", 8, ColourMode::TrueColour},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectColourMode(c.term, c.colorterm, c.terminfo), c.mode) << c.term << " / " << c.colorterm;
}

TEST(ScreenWriter, FirstFrameDrawsEveryCellAsItsGlyph) {
  Video video = Filled(0xB2, 0x17);  // medium shade
  video.character(1, 1) = 0xC9;      // a double-line corner
  ScreenWriter writer(ColourMode::Indexed256);
  std::string out = writer.frame(video);
  EXPECT_EQ(Count(out, "\u2593"), 1999);
  EXPECT_EQ(Count(out, "\u2554"), 1);
  // One colour for the whole page: one SGR.
  EXPECT_EQ(Count(out, "\x1b[0;38;5;7;48;5;4m"), 1);
}

TEST(ScreenWriter, ChangingOneCellSendsOnlyThatCell) {
  Video video = Filled('A', 0x07);
  ScreenWriter writer(ColourMode::Indexed256);
  writer.frame(video);

  video.character(10, 20) = 'Z';
  video.attribute(10, 20) = 0x1F;
  // Move there, colour, the glyph, and the cursor back where the video has it.
  EXPECT_EQ(writer.frame(video), "\x1b[10;20H\x1b[0;38;5;15;48;5;4mZ\x1b[1;1H");
  // The writer has taken the last frame as its new starting point, cursor included, so an
  // unchanged page costs no bytes.
  EXPECT_EQ(writer.frame(video), "");

  // The colour last sent needs no new SGR; a cursor already in place no move.
  video.character(10, 21) = 'Y';
  video.attribute(10, 21) = 0x1F;
  // The frame before left the terminal's cursor at 1;1, so a move to column 21 is needed. Writing
  // the Y carries it on to column 22, where the video wants it, and no closing move follows.
  video.cursorRow = 10;
  video.cursorColumn = 22;
  EXPECT_EQ(writer.frame(video), "\x1b[10;21HY");
}

TEST(ScreenWriter, InvalidateForcesAFullRedraw) {
  Video video = Filled('A', 0x07);
  ScreenWriter writer(ColourMode::Basic8);
  writer.frame(video);
  writer.invalidate();
  EXPECT_EQ(Count(writer.frame(video), "A"), 2000);
  // A new size must bring the whole page back by itself, though no cell has changed.
  writer.setTerminalSize(100, 30);
  EXPECT_EQ(Count(writer.frame(video), "A"), 2000);
}

TEST(ScreenWriter, ClearsBesideAndBelowThePageOnlyWhenThereIsRoom) {
  Video video = Filled('A', 0x07);
  ScreenWriter exact(ColourMode::Basic8);
  std::string out = exact.frame(video);
  // On an 80x25 terminal an erase after column 80 would wipe that cell.
  EXPECT_EQ(Count(out, "\x1b[K"), 0);
  EXPECT_EQ(Count(out, "\x1b[J"), 0);

  ScreenWriter large(ColourMode::Basic8);
  large.setTerminalSize(120, 40);
  out = large.frame(video);
  // One erase for each row, with a reset before it because many terminals fill erased cells with
  // the current background. Row 26 is the first one below the page.
  EXPECT_EQ(Count(out, "\x1b[0m\x1b[K"), 25);
  EXPECT_EQ(Count(out, "\x1b[26;1H\x1b[0m\x1b[J"), 1);
}

TEST(ScreenWriter, EveryRowStartsWithACursorMove) {
  // After column 80 of an 80-column terminal the cursor's place is not
  // known, so no row may rely on the wrap.
  Video video = Filled('A', 0x07);
  ScreenWriter writer(ColourMode::Basic8);
  std::string out = writer.frame(video);
  // Row 1 is counted twice: once for its own start and once for the closing move to the video's
  // cursor at 1;1.
  for (int row = 1; row <= Video::Rows; ++row)
    EXPECT_EQ(Count(out, "\x1b[" + std::to_string(row) + ";1H"), row == 1 ? 2 : 1) << row;
}

TEST(ScreenWriter, CursorFollowsTheVideoCursor) {
  Video video = Filled(' ', 0x07);
  ScreenWriter writer(ColourMode::Basic8);
  video.cursorVisible = false;
  std::string out = writer.frame(video);
  EXPECT_EQ(Count(out, "\x1b[?25h"), 0);
  video.cursorVisible = true;
  video.cursorRow = 5;
  video.cursorColumn = 7;
  EXPECT_EQ(writer.frame(video), "\x1b[5;7H\x1b[?25h");
  video.cursorVisible = false;
  EXPECT_EQ(writer.frame(video), "\x1b[?25l");
}

TEST(ScreenWriter, TooSmallMessageFitsTheTerminal) {
  for (auto [columns, rows] : {std::pair{79, 25}, std::pair{40, 10}, std::pair{12, 3}}) {
    ScreenWriter writer(ColourMode::Basic8);
    writer.setTerminalSize(columns, rows);
    std::string out = writer.tooSmallScreen();
    // Takes each cursor move with the text right behind it, up to the next escape. The iterator
    // points into out, which must stay alive and unchanged during the loop.
    std::regex line("\x1b\\[(\\d+);(\\d+)H([^\x1b]*)");
    std::string text;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
      int row = std::stoi((*it)[1]), column = std::stoi((*it)[2]);
      std::string words = (*it)[3];
      EXPECT_LE(row, rows);
      // Columns start at 1, hence the - 1: twelve characters at column 1 of a 12-column terminal
      // give 0 + 12 = 12 and just fit.
      EXPECT_LE(column - 1 + static_cast<int>(words.size()), columns) << words;
      // The blank put between lines stands for the one at which the message was wrapped, so the
      // whole text can be compared.
      text += (text.empty() ? "" : " ") + words;
    }
    // A 12 x 3 terminal has 36 cells and the message over 100 characters, so there it is enough
    // that some text is shown.
    if (rows >= 10)
      EXPECT_EQ(text, TooSmallMessage(columns, rows));
    else
      EXPECT_FALSE(text.empty());
  }
  EXPECT_EQ(TooSmallMessage(60, 20),
            "Reelkeep needs a terminal of at least 80 x 25 (this one is 60 x 20). Please enlarge it, or press "
            "Esc or q to leave.");
}

TEST(ScreenWriter, AfterTheMessageTheNextFrameIsFull) {
  Video video = Filled('A', 0x07);
  ScreenWriter writer(ColourMode::Basic8);
  writer.frame(video);
  writer.setTerminalSize(60, 20);
  writer.tooSmallScreen();
  writer.setTerminalSize(80, 25);
  EXPECT_EQ(Count(writer.frame(video), "A"), 2000);
}

// A UTF-8 locale wins even where line drawing is on offer; without it the terminal's line-drawing
// set is used, and ASCII when that set is empty.
TEST(ChooseCodes, GlyphsFollowTheLocaleAndTheTerminal) {
  TerminalDescription noLineDrawing = AnsiTerminal();
  noLineDrawing.lineDrawingChars.clear();
  struct Case {
    TerminalDescription terminal;
    bool utf8;
    Glyphs glyphs;
  } cases[] = {
      {AnsiTerminal(), true, Glyphs::Unicode},
      {AnsiTerminal(), false, Glyphs::LineDrawing},
      {noLineDrawing, false, Glyphs::Ascii},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseCodes(c.terminal, ColourMode::Basic8, c.utf8).glyphs, c.glyphs) << c.utf8;
}

TEST(ScreenWriter, WithoutUnicodeBoxesUseLineDrawingOrAscii) {
  // "╔═╗" over "▓A█": corners and lines, a shade, a letter, a block.
  Video video = Filled(' ', 0x07);
  const std::uint8_t top[] = {0xC9, 0xCD, 0xBB}, bottom[] = {0xB2, 'A', 0xDB};
  for (int column = 1; column <= 3; ++column) {
    video.character(1, column) = top[column - 1];
    video.character(2, column) = bottom[column - 1];
  }
  // In the VT100 line-drawing set l, q and k are the two upper corners and the line, so the double
  // frame comes out single. The set must be switched back before ordinary text, or lower-case
  // letters would appear as line pieces.
  ScreenWriter lines(ChooseCodes(AnsiTerminal(), ColourMode::Basic8, false));
  std::string out = lines.frame(video);
  EXPECT_EQ(out.find("\u2554"), std::string::npos) << "no UTF-8 in a locale without it";
  EXPECT_NE(out.find("\x1b(0lqk\x1b(B "), std::string::npos);
  // This set has a shade ("a") but no block ("0"): the block is ASCII.
  EXPECT_NE(out.find("\x1b(0a\x1b(BA# "), std::string::npos);

  TerminalDescription plain = AnsiTerminal();
  plain.lineDrawingChars.clear();
  ScreenWriter ascii(ChooseCodes(plain, ColourMode::Basic8, false));
  out = ascii.frame(video);
  EXPECT_NE(out.find("+-+ "), std::string::npos);
  EXPECT_NE(out.find("#A# "), std::string::npos);
  EXPECT_EQ(out.find("\x1b(0"), std::string::npos);
  // Read as unsigned, since a signed char would make bytes from 0x80 up negative and let them
  // pass.
  for (unsigned char c : out) EXPECT_LT(c, 0x80) << "only ASCII is sent";
}

TEST(ScreenWriter, SendsNothingTheTerminalLacks) {
  // A terminal that can only place the cursor and reset: no colours, no
  // cursor hiding, no clearing, no line drawing.
  TerminalDescription bare;
  // The %i makes terminfo parameters count from 1, as the terminal's rows and columns do.
  bare.cursorAddress = "\x1b[%i%p1%d;%p2%dH";
  bare.resetAttributes = "\x1b[m";
  ScreenWriter writer(ChooseCodes(bare, ColourMode::Indexed256, false));
  // The room beside and below the page matters here: without it no erase would be due, and its
  // absence would prove nothing. The hidden cursor below serves the same end.
  writer.setTerminalSize(100, 30);
  Video video = Filled(0xC4, 0x1F);
  video.cursorVisible = false;
  std::string out = writer.frame(video);
  EXPECT_EQ(writer.codes().colours, ColourMode::Monochrome);
  EXPECT_EQ(out.find("38;5"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?25"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[K"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[J"), std::string::npos);
  EXPECT_EQ(Count(out, "-"), 2000);

  // A monochrome terminal with attributes: bright text bold, a background
  // brighter than the text in reverse video, blink where the bit is set.
  TerminalDescription mono = bare;
  // Readable markers in place of escapes show which capabilities were used and in what order.
  mono.bold = "<b>";
  mono.reverse = "<r>";
  mono.blink = "<k>";
  struct Case {
    std::uint8_t attribute;
    const char* sgr;
  } cases[] = {{0x07, "\x1b[m"},
               {0x1F, "\x1b[m<b>"},
               {0x70, "\x1b[m<r>"},
               {0x34, "\x1b[m<r>"},
               {0xCE, "\x1b[m<b><k>"}};
  for (const Case& c : cases) {
    ScreenWriter monochrome(ChooseCodes(mono, ColourMode::Basic8, true));
    std::string frame = monochrome.frame(Filled('x', c.attribute));
    // The first H ends the opening cursor move. One character more than the expected codes is
    // taken, so that the x must follow at once and an extra attribute is noticed.
    EXPECT_EQ(frame.substr(frame.find("H") + 1, std::string(c.sgr).size() + 1), std::string(c.sgr) + "x")
        << int(c.attribute);
  }
}

}  // namespace
}  // namespace platform::terminal
