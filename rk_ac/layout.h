// The windows of the automatic catalogue program, as OpenWindow takes them.
#pragma once

#include "screen/session.h"

namespace rk_ac {

using screen::Open;
using screen::WindowValues;

// The screen behind every window: double horizontal lines in grey.
constexpr int BackgroundCharacter = 0xCD;
constexpr int BackgroundAttribute = 0x07;

constexpr WindowValues TitleWindow{2, 13, 4, 55, 0x71, 4, 2, 1};
constexpr WindowValues NoTapeIdWindow{8, 3, 3, 40, 0x74, 7, 2, 1};
constexpr WindowValues TapeIdWindow{8, 3, 3, 30, 0x70, 7, 2, 1};
constexpr WindowValues VolumeWindow{13, 12, 3, 35, 0x70, 7, 2, 1};
constexpr WindowValues DuplicatesWindow{18, 25, 3, 30, 0x71, 2, 2, 1};
constexpr WindowValues AlreadyCataloguedWindow{18, 10, 3, 61, 0x74, 9, 2, 1};
constexpr WindowValues DeletingWindow{18, 10, 3, 61, 0x71, 3, 2, 1};
constexpr WindowValues AssumingWindow{18, 13, 3, 55, 0x71, 2, 2, 1};
constexpr WindowValues ProcessingWindow{18, 22, 4, 57, 0x70, 2, 2, 1};
constexpr WindowValues GoodByeWindow{11, 25, 3, 30, 0x71, 1, 2, 1};
// While another program changes the catalogue.
constexpr WindowValues CatalogueBusyWindow{11, 15, 4, 50, 0x74, 2, 2, 1};

// Border text positions.
constexpr int TopCentre = 2;
constexpr int BottomCentre = 5;

}  // namespace rk_ac
