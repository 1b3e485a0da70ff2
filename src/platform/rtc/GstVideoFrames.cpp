#include "platform/rtc/GstVideoFrames.h"

namespace {

// Keeps one sample mapped for as long as a frame buffer refers to its planes.
struct MappedSample {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    bool mapped = false;

    ~MappedSample()
    {
        if (mapped)
            gst_video_frame_unmap(&frame);
        if (sample)
            gst_sample_unref(sample);
    }
};

const uint8_t* plane(const GstVideoFrame& frame, int index)
{
    return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, index));
}

int stride(const GstVideoFrame& frame, int index)
{
    return GST_VIDEO_FRAME_PLANE_STRIDE(&frame, index);
}

} // namespace

RTCPixelBufferColor pixelBufferColor(const GstVideoColorimetry& colorimetry)
{
    RTCPixelBufferColor color;
    switch (colorimetry.primaries) {
    case GST_VIDEO_COLOR_PRIMARIES_UNKNOWN: color.primaries = RTCColorPrimaries::Unknown; break;
    case GST_VIDEO_COLOR_PRIMARIES_BT709: color.primaries = RTCColorPrimaries::Bt709; break;
    case GST_VIDEO_COLOR_PRIMARIES_BT2020: color.primaries = RTCColorPrimaries::Bt2020; break;
    default: color.primaries = RTCColorPrimaries::Other; break;
    }
    switch (colorimetry.transfer) {
    case GST_VIDEO_TRANSFER_UNKNOWN: color.transfer = RTCTransferFunction::Unknown; break;
    case GST_VIDEO_TRANSFER_BT709:
    case GST_VIDEO_TRANSFER_BT601:
    case GST_VIDEO_TRANSFER_BT2020_10:
    case GST_VIDEO_TRANSFER_BT2020_12: color.transfer = RTCTransferFunction::Bt709; break;
    case GST_VIDEO_TRANSFER_SMPTE2084: color.transfer = RTCTransferFunction::Pq; break;
    case GST_VIDEO_TRANSFER_ARIB_STD_B67: color.transfer = RTCTransferFunction::Hlg; break;
    default: color.transfer = RTCTransferFunction::Other; break;
    }
    switch (colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601: color.matrix = RTCYCbCrMatrix::Bt601; break;
    case GST_VIDEO_COLOR_MATRIX_BT709: color.matrix = RTCYCbCrMatrix::Bt709; break;
    case GST_VIDEO_COLOR_MATRIX_BT2020: color.matrix = RTCYCbCrMatrix::Bt2020; break;
    default: color.matrix = RTCYCbCrMatrix::Unknown; break;
    }
    return color;
}

const char* decodedVideoFormatsCaps()
{
    return "video/x-raw, format=(string){ I420, NV12, P010_10LE }";
}

std::shared_ptr<const RTCVideoFrameBuffer> wrapVideoSample(GstSample* sample, const GstVideoInfo& info)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer)
        return nullptr;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    if (format != GST_VIDEO_FORMAT_I420 && format != GST_VIDEO_FORMAT_NV12 && format != GST_VIDEO_FORMAT_P010_10LE)
        return nullptr;
    auto mapped = std::make_shared<MappedSample>();
    mapped->sample = gst_sample_ref(sample);
    if (!gst_video_frame_map(&mapped->frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ))
        return nullptr;
    mapped->mapped = true;
    const GstVideoFrame& frame = mapped->frame;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    if (format == GST_VIDEO_FORMAT_I420) {
        return RTCI420Buffer::wrap(width, height, plane(frame, 0), stride(frame, 0), plane(frame, 1), stride(frame, 1),
                                   plane(frame, 2), stride(frame, 2), mapped);
    }
    const bool fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    uint32_t pixelFormat = 0;
    if (format == GST_VIDEO_FORMAT_NV12)
        pixelFormat = fullRange ? kRTCPixelFormat420YpCbCr8BiPlanarFullRange : kRTCPixelFormat420YpCbCr8BiPlanarVideoRange;
    else
        pixelFormat = fullRange ? kRTCPixelFormat420YpCbCr10BiPlanarFullRange : kRTCPixelFormat420YpCbCr10BiPlanarVideoRange;
    return RTCPixelBuffer::wrap(pixelFormat, width, height, plane(frame, 0), stride(frame, 0), plane(frame, 1), stride(frame, 1),
                                pixelBufferColor(info.colorimetry), mapped);
}
