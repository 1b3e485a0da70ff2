/*
 * Writes colour-space and transfer-function tags into a frame's metadata extensions for PQ and HLG
 * frames. PQ frames also get a fixed table of mastering-display primaries, white point and light
 * levels; SDR frames are left untouched.
 */
#include "decklink/DeckLinkHDRMetadata.h"

namespace {

// One float metadata entry: the key and the value written under it.
struct FloatItem {
    DeckLinkFourCC id;
    double value;
};

// A Rec.2020 mastering display of 1000 nits with D65 white.
constexpr FloatItem kPQMastering[] = {
    {kDeckLinkFrameMetadataHDRDisplayPrimariesRedX, 0.708},
    {kDeckLinkFrameMetadataHDRDisplayPrimariesRedY, 0.292},
    {kDeckLinkFrameMetadataHDRDisplayPrimariesGreenX, 0.170},
    {kDeckLinkFrameMetadataHDRDisplayPrimariesGreenY, 0.797},
    {kDeckLinkFrameMetadataHDRDisplayPrimariesBlueX, 0.131},
    {kDeckLinkFrameMetadataHDRDisplayPrimariesBlueY, 0.046},
    {kDeckLinkFrameMetadataHDRWhitePointX, 0.3127},
    {kDeckLinkFrameMetadataHDRWhitePointY, 0.329},
    {kDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance, 1000.0},
    {kDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance, 0.0001},
    {kDeckLinkFrameMetadataHDRMaximumContentLightLevel, 1000.0},
    {kDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel, 400.0},
};

} // namespace

void writeHDRMetadata(IDeckLinkVideoFrameMetadataExtensions& metadata, DeckLinkColorPrimaries primaries,
    DeckLinkTransferFunction transfer)
{
    if (!isHDRTransferFunction(transfer))
        return;
    // Any primaries other than Rec.2020 are tagged as Rec.709.
    metadata.SetInt(kDeckLinkFrameMetadataColorspace,
        primaries == DeckLinkColorPrimariesRec2020 ? kDeckLinkColorspaceRec2020 : kDeckLinkColorspaceRec709);
    metadata.SetInt(kDeckLinkFrameMetadataHDRElectroOpticalTransferFunc,
        transfer == DeckLinkTransferFunctionHLG ? kDeckLinkEOTFHLG : kDeckLinkEOTFPQ);
    // HLG returns here, so it carries only the colour space and transfer function, with no
    // mastering or light-level values.
    if (transfer != DeckLinkTransferFunctionPQ)
        return;
    // Every PQ frame gets the same twelve values in table order, whatever its content.
    for (const FloatItem& item : kPQMastering)
        metadata.SetFloat(item.id, item.value);
}
