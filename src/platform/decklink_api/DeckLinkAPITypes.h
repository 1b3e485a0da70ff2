/*
 * Defines the plain integer types, result codes, interface identifier struct and constants that
 * the DeckLink interfaces exchange. Results follow the COM pattern: S_OK is 0, S_FALSE is 1, and
 * the failures have the top bit set, so as signed HRESULT values they are negative. Keys, pixel
 * formats and several attribute values are four-character codes packed by deckLinkFourCC at
 * compile time, so they compare as plain integers.
 */
#pragma once

// Basic types, result codes and identifiers of the DeckLink programming interface.

#include <cstdint>

using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT S_OK = 0;
// S_FALSE counts as a result, not a failure; the iterators return it after their last item.
constexpr HRESULT S_FALSE = 1;
// Converting the unsigned literal to int32_t keeps the bit pattern, so each failure code is
// negative.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80000001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x80000002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80000009u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// An interface identifier.
struct DeckLinkIID {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    // The defaulted comparison checks all four fields, including every byte of data4.
    constexpr bool operator==(const DeckLinkIID&) const = default;
};
using REFIID = const DeckLinkIID&;

// Four-character codes ('2vuy', 'vers', ...) packed first character highest.
using DeckLinkFourCC = uint32_t;
// The parameter is a five-element array, so only literals of exactly four characters fit; the
// fifth is the terminator. For example, "ABCD" packs to 0x41424344. Each character goes through
// uint8_t first, so a byte above 0x7F is not sign-extended into the higher bits.
constexpr DeckLinkFourCC deckLinkFourCC(const char (&code)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24)
        | (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16)
        | (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8)
        | static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

using DeckLinkTimeValue = int64_t;
using DeckLinkTimeScale = int64_t;
using DeckLinkDisplayModeCode = DeckLinkFourCC;
using DeckLinkPixelFormat = DeckLinkFourCC;

// Pixel formats.
constexpr DeckLinkPixelFormat kDeckLinkPixelFormat8BitYUV = deckLinkFourCC("2vuy");
constexpr DeckLinkPixelFormat kDeckLinkPixelFormat10BitYUV = deckLinkFourCC("v210");

// API information.
constexpr DeckLinkFourCC kDeckLinkAPIVersion = deckLinkFourCC("vers");

// Profile attributes and their values.
constexpr DeckLinkFourCC kDeckLinkAttributeVideoIOSupport = deckLinkFourCC("vios");
// These IO-support values are small integers, unlike the duplex values below.
constexpr int64_t kDeckLinkVideoIOCapture = 1;
constexpr int64_t kDeckLinkVideoIOPlayback = 2;
constexpr DeckLinkFourCC kDeckLinkAttributeDuplex = deckLinkFourCC("dupx");
// The duplex values are four-character codes held as int64_t, which is the value type of GetInt.
constexpr int64_t kDeckLinkDuplexFull = deckLinkFourCC("dxfu");
constexpr int64_t kDeckLinkDuplexHalf = deckLinkFourCC("dxha");
constexpr int64_t kDeckLinkDuplexSimplex = deckLinkFourCC("dxsp");
constexpr int64_t kDeckLinkDuplexInactive = deckLinkFourCC("dxin");

// Output set-up.
constexpr uint32_t kDeckLinkVideoConnectionUnspecified = 0;
// The conversion argument of DoesSupportVideoMode is a four-character code; this one asks for no
// conversion.
constexpr DeckLinkFourCC kDeckLinkNoVideoOutputConversion = deckLinkFourCC("none");
constexpr uint32_t kDeckLinkSupportedVideoModeDefault = 0;
constexpr uint32_t kDeckLinkVideoOutputFlagDefault = 0;

// Frames.
constexpr uint32_t kDeckLinkFrameFlagDefault = 0;
// Frame flags are bits, and this one is the value 2.
constexpr uint32_t kDeckLinkFrameFlagContainsHDRMetadata = 2;
// StartAccess and EndAccess take the same one of these flags for one access.
constexpr uint32_t kDeckLinkBufferAccessRead = 1;
constexpr uint32_t kDeckLinkBufferAccessWrite = 2;

// The fixed uint32_t base keeps the enum's size known for ScheduledFrameCompleted's parameter.
enum DeckLinkOutputFrameCompletionResult : uint32_t {
    kDeckLinkOutputFrameCompleted = 0,
    kDeckLinkOutputFrameDisplayedLate = 1,
    kDeckLinkOutputFrameDropped = 2,
    kDeckLinkOutputFrameFlushed = 3,
};

// Audio.
constexpr uint32_t kDeckLinkAudioSampleRate48kHz = 48000;
// A sample type is given by its bit width, 16 or 32.
constexpr uint32_t kDeckLinkAudioSampleType16bitInteger = 16;
constexpr uint32_t kDeckLinkAudioSampleType32bitInteger = 32;
constexpr uint32_t kDeckLinkAudioOutputStreamContinuous = 0;
constexpr uint32_t kDeckLinkAudioOutputStreamTimestamped = 2;

// Frame metadata.
constexpr DeckLinkFourCC kDeckLinkFrameMetadataColorspace = deckLinkFourCC("cspc");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRElectroOpticalTransferFunc = deckLinkFourCC("eotf");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRDisplayPrimariesRedX = deckLinkFourCC("hdrx");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRDisplayPrimariesRedY = deckLinkFourCC("hdry");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRDisplayPrimariesGreenX = deckLinkFourCC("hdgx");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRDisplayPrimariesGreenY = deckLinkFourCC("hdgy");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRDisplayPrimariesBlueX = deckLinkFourCC("hdbx");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRDisplayPrimariesBlueY = deckLinkFourCC("hdby");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRWhitePointX = deckLinkFourCC("hdwx");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRWhitePointY = deckLinkFourCC("hdwy");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance = deckLinkFourCC("hdml");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance = deckLinkFourCC("hmil");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRMaximumContentLightLevel = deckLinkFourCC("mcll");
constexpr DeckLinkFourCC kDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel = deckLinkFourCC("fall");
// Colourspace values are four-character codes widened to int64_t for SetInt.
constexpr int64_t kDeckLinkColorspaceRec709 = deckLinkFourCC("r709");
constexpr int64_t kDeckLinkColorspaceRec2020 = deckLinkFourCC("2020");
// Transfer functions in CTA-861 numbering.
constexpr int64_t kDeckLinkEOTFSDR = 0;
constexpr int64_t kDeckLinkEOTFPQ = 2;
constexpr int64_t kDeckLinkEOTFHLG = 3;
