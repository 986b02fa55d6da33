// The windows of the catalogue program, as OpenWindow takes them.
#pragma once

#include "screen/session.h"

namespace rk_ct {

using screen::Open;
using screen::WindowValues;

// The screen behind every window.
constexpr int BackgroundAttribute = 0x17;
// Used with the attribute above both for the full 25 by 80 screen and for the band repainted under
// a rebuilt entry window, so the repair matches its surroundings.
constexpr int BackgroundCharacter = 178;

// Start screen.
constexpr WindowValues TitleWindow{2, 13, 4, 55, 0x1F, 4, 2, 1};
constexpr WindowValues LowMemoryWindow{8, 20, 8, 41, 0x4E, 4, 2, 1};

// Questions.
constexpr WindowValues TapeIdEntryWindow{8, 13, 5, 55, 0x30, 2, 2, 1};
constexpr WindowValues TapeIdTakenWindow{8, 3, 3, 30, 0x1E, 7, 2, 1};
constexpr WindowValues RenameQuestionWindow{12, 20, 3, 40, 0x30, 1, 2, 1};
constexpr WindowValues RenameAnswerWindow{8, 33, 3, 30, 0x1E, 10, 2, 1};
constexpr WindowValues VolumeEntryWindow{13, 11, 5, 59, 0x30, 2, 2, 1};
constexpr WindowValues VolumesTakenWindow{13, 12, 3, 35, 0x1E, 7, 2, 1};
// Wider than the window for one volume: "Volumes 100-256 will be cataloged." has 34 characters,
// and 35 columns less two for the border leave room for 33.
constexpr WindowValues RangeTakenWindow{13, 10, 3, 39, 0x1E, 7, 2, 1};

// Replacing earlier entries.
constexpr WindowValues DuplicatesWindow{18, 25, 3, 30, 0x2E, 2, 2, 1};
// The question about a whole tape takes 58 of the 59 cells inside the border.
constexpr WindowValues TapeCataloguedWindow{18, 10, 3, 61, 0x4F, 9, 2, 1};
constexpr WindowValues VolumeCataloguedWindow{18, 10, 3, 65, 0x4F, 9, 2, 1};
constexpr WindowValues DeletingWindow{18, 10, 3, 61, 0x2E, 3, 2, 1};
constexpr WindowValues RefusedWindow{18, 23, 4, 34, 0x4E, 2, 2, 1};

// Cataloguing.
constexpr WindowValues TapePromptWindow{18, 13, 3, 55, 0x31, 2, 2, 1};
// The 57 columns less two for the border give the 55 of RowWidth in the reading of volumes; change
// both together. Four rows leave two for text: progress and result.
constexpr WindowValues ProcessingWindow{18, 22, 4, 57, 0x2F, 2, 2, 1};
constexpr WindowValues RenameWindow{21, 33, 3, 35, 0x2F, 2, 0, 0};
constexpr WindowValues AnotherTapeWindow{11, 24, 3, 33, 0x3F, 1, 2, 1};
// While another program changes the catalogue.
constexpr WindowValues CatalogueBusyWindow{11, 15, 4, 50, 0x4F, 2, 2, 1};

// Border text positions.
constexpr int TopCentre = 2;
constexpr int BottomCentre = 5;

}  // namespace rk_ct
