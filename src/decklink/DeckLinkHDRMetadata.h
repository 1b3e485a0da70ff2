#pragma once

// The HDR description written into PQ and HLG output frames.

#include "decklink/DeckLinkColor.h"
#include "platform/decklink_api/DeckLinkAPI.h"

// Colour space and transfer function for PQ and HLG; PQ adds the mastering display and light
// levels. SDR frames get nothing.
void writeHDRMetadata(IDeckLinkVideoFrameMetadataExtensions& metadata, DeckLinkColorPrimaries primaries,
    DeckLinkTransferFunction transfer);
