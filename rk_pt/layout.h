// The windows of the print program, as OpenWindow takes them.
#pragma once

#include "screen/session.h"

namespace rk_pt {

using screen::Open;
using screen::WindowValues;

// The screen behind every window.
constexpr int BackgroundAttribute = 0x27;
constexpr int BackgroundCharacter = 178;

constexpr WindowValues TitleWindow{2, 10, 4, 61, 0x1F, 4, 2, 1};

// Questions.
constexpr WindowValues TapeIdEntryWindow{8, 13, 4, 55, 0x30, 2, 2, 1};
constexpr WindowValues TapeIdTakenWindow{8, 3, 3, 30, 0x1E, 7, 2, 1};
constexpr WindowValues CatalogListWindow{14, 21, 10, 34, 0x20, 0, 2, 1};
constexpr WindowValues VolumeEntryWindow{13, 13, 4, 51, 0x30, 2, 2, 1};
constexpr WindowValues VolumeTakenWindow{13, 16, 3, 35, 0x1E, 7, 2, 1};
constexpr WindowValues NamesQuestionWindow{18, 36, 3, 30, 0x30, 2, 2, 1};

// The print file and the printing.
constexpr WindowValues ProgressWindow{18, 36, 5, 30, 0x2E, 2, 2, 1};
constexpr WindowValues CompletionWindow{18, 33, 6, 34, 0x1E, 2, 2, 1};
constexpr WindowValues AnotherTapeWindow{11, 25, 3, 30, 0x3F, 1, 2, 1};

// Border text positions.
constexpr int TopCentre = 2;
constexpr int BottomCentre = 5;

}  // namespace rk_pt
