#pragma once

// The colour description that comes with each 10-bit frame.

enum DeckLinkColorPrimaries : int {
    DeckLinkColorPrimariesRec709 = 0,
    DeckLinkColorPrimariesRec2020 = 1,
};

enum DeckLinkTransferFunction : int {
    DeckLinkTransferFunctionSDR = 0,
    DeckLinkTransferFunctionPQ = 1,
    DeckLinkTransferFunctionHLG = 2,
};

// PQ and HLG frames carry HDR metadata.
constexpr bool isHDRTransferFunction(DeckLinkTransferFunction transfer)
{
    return transfer == DeckLinkTransferFunctionPQ || transfer == DeckLinkTransferFunctionHLG;
}
