// The windows of search and restore, as OpenWindow takes them.
#pragma once

#include "screen/session.h"

namespace rkmain::search {

using screen::Open;
using screen::WindowValues;

constexpr int TopCentre = 2;
constexpr int BottomCentre = 5;
constexpr int ShadeCharacter = 0xB2;

// Setup.
constexpr WindowValues TitleWindow{2, 10, 4, 61, 0x1F, 4, 2, 1};
// The first four values are top row, left column, height and width, with the border counted in. A
// window of 61 columns at column 10 thus ends at column 70 and leaves 59 columns for text.
constexpr WindowValues SearchTypeWindow{8, 10, 3, 61, 0x30, 2, 2, 1};
constexpr WindowValues PathWindow{8, 10, 6, 61, 0x30, 2, 2, 1};
constexpr WindowValues SubdirectoriesWindow{17, 23, 3, 34, 0x3F, 2, 2, 1};
// Same place and size as PathWindow, so it covers the entry exactly; the two differ in the fifth
// value alone.
constexpr WindowValues PathConfirmationWindow{8, 10, 6, 61, 0x1E, 2, 2, 1};
constexpr WindowValues NoPathWindow{8, 2, 3, 21, 0x1E, 2, 2, 1};
constexpr WindowValues FileNameEntryWindow{13, 15, 5, 49, 0x30, 2, 2, 1};
constexpr WindowValues FileNameConfirmationWindow{13, 15, 5, 49, 0x1E, 2, 2, 1};

// Scan.
constexpr WindowValues SearchingWindow{10, 25, 3, 30, 0x3F, 2, 2, 1};
constexpr WindowValues LimitWindow{11, 10, 6, 61, 0x5F, 2, 2, 1};

// Results.
constexpr WindowValues AnotherSearchWindow{11, 22, 3, 36, 0x3F, 2, 2, 1};
constexpr WindowValues ViewQuestionWindow{22, 22, 3, 35, 0x2E, 1, 0, 0};
// The 23 rows less two for the border leave 21 for text, of which ViewFiles fills 20. The 78
// columns inside hold the 78 dashes of a find's rule line.
constexpr WindowValues ViewWindow{2, 1, 23, 80, 0x07, 1, 0, 0};
constexpr WindowValues PrintPromptWindow{22, 10, 3, 61, 0x2F, 2, 0, 1};
constexpr WindowValues PrintingAllWindow{11, 30, 3, 20, 0x2E, 2, 2, 0};
constexpr WindowValues PrintingOneWindow{11, 10, 3, 61, 0x2E, 2, 2, 0};
constexpr WindowValues InvalidEntryWindow{10, 25, 3, 30, 0x4E, 2, 2, 1};
constexpr WindowValues NoRestoreWindow{22, 10, 3, 61, 0x30, 2, 0, 0};

// Restore.
constexpr WindowValues ChooseFindWindow{22, 10, 3, 61, 0x30, 2, 0, 0};
// Answers are read at fixed screen positions, not relative to the window. Moving this window or
// LastFindWindow, or rewording the centred prompts, needs a new position in the ReadFindNumber
// calls of ChooseFind.
constexpr WindowValues FirstFindWindow{22, 10, 3, 61, 0x5F, 2, 0, 1};
constexpr WindowValues LastFindWindow{22, 10, 3, 61, 0x50, 2, 0, 1};
constexpr WindowValues SingleTapeWindow{22, 10, 3, 61, 0x4E, 2, 0, 1};
constexpr WindowValues RangeConfirmationWindow{22, 10, 3, 61, 0x1E, 2, 0, 1};
constexpr WindowValues PreparingWindow{2, 10, 3, 61, 0x1E, 2, 2, 1};
constexpr WindowValues TargetWindow{7, 7, 6, 67, 0x30, 2, 2, 1};
constexpr WindowValues AllOccurrencesWindow{15, 13, 4, 53, 0x30, 2, 2, 1};
// The inner width of 52 is also the length of the border text with which GetRestoreInfo wipes an
// old message, so both must change together.
constexpr WindowValues DriveLetterWindow{7, 13, 3, 54, 0x30, 2, 2, 1};
constexpr WindowValues NewPathWindow{12, 7, 5, 67, 0x30, 2, 2, 1};
constexpr WindowValues RestoreSubdirectoriesWindow{19, 15, 3, 50, 0x30, 2, 2, 1};
constexpr WindowValues PressKeyWindow{12, 24, 3, 32, 0x3F, 2, 2, 1};
constexpr WindowValues ConfirmEachWindow{9, 24, 3, 32, 0x3F, 2, 2, 1};
constexpr WindowValues OverwriteWindow{14, 24, 3, 32, 0x3F, 2, 2, 1};
constexpr WindowValues ParametersWindow{9, 18, 6, 44, 0x30, 2, 2, 1};
constexpr WindowValues TapeWindow{2, 10, 6, 61, 0x4F, 2, 2, 1};
constexpr WindowValues CommandConfirmationWindow{10, 2, 8, 76, 0x6E, 2, 2, 1};

}  // namespace rkmain::search
