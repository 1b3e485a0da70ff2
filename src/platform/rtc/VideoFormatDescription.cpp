/*
 * Builds the label the video view shows for a frame buffer's pixel format. Any buffer that is not
 * an RTCPixelBuffer is reported as "8-bit I420". A pixel buffer is reported as NV12 or P010
 * according to its bit depth, followed by its colour primaries and, for PQ or HLG transfer, an HDR
 * note.
 */
#include "platform/rtc/VideoFormatDescription.h"

#include "platform/rtc/RTCPixelBuffer.h"

VideoFormatDescription describeVideoFormat(const RTCVideoFrameBuffer& buffer)
{
    const auto* pixelBuffer = dynamic_cast<const RTCPixelBuffer*>(&buffer);
    // A failed cast still counts as a known format, described as 8-bit I420.
    if (!pixelBuffer)
        return {true, false, QStringLiteral("8-bit I420")};
    VideoFormatDescription format;
    format.known = true;
    format.tenBit = pixelBuffer->is10Bit();
    format.text = format.tenBit ? QStringLiteral("10-bit P010") : QStringLiteral("8-bit NV12");
    // Unknown and Other primaries add nothing, so the label keeps only the bit depth and layout.
    switch (pixelBuffer->colorPrimaries()) {
    case RTCColorPrimaries::Bt709: format.text += QStringLiteral(" Rec.709"); break;
    case RTCColorPrimaries::Bt2020: format.text += QStringLiteral(" Rec.2020"); break;
    case RTCColorPrimaries::Unknown:
    case RTCColorPrimaries::Other: break;
    }
    // Only the two HDR transfer functions extend the label. For example, a 10-bit buffer with
    // Bt2020 primaries and PQ transfer reads "10-bit P010 Rec.2020 PQ (HDR)".
    switch (pixelBuffer->transferFunction()) {
    case RTCTransferFunction::Pq: format.text += QStringLiteral(" PQ (HDR)"); break;
    case RTCTransferFunction::Hlg: format.text += QStringLiteral(" HLG (HDR)"); break;
    case RTCTransferFunction::Unknown:
    case RTCTransferFunction::Bt709:
    case RTCTransferFunction::Other: break;
    }
    return format;
}
