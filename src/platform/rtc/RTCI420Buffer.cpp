#include "platform/rtc/RTCVideoFrameBuffer.h"

#include <cstring>

RTCI420Buffer::RTCI420Buffer(Token, int width, int height)
    : width_(width)
    , height_(height)
{
}

std::shared_ptr<RTCI420Buffer> RTCI420Buffer::create(int width, int height)
{
    if (width < 1 || height < 1)
        return nullptr;
    auto buffer = std::make_shared<RTCI420Buffer>(Token{}, width, height);
    const int chromaWidth = buffer->chromaWidth();
    const int chromaHeight = buffer->chromaHeight();
    const size_t lumaSize = size_t(width) * size_t(height);
    const size_t chromaSize = size_t(chromaWidth) * size_t(chromaHeight);
    buffer->storage_.resize(lumaSize + 2 * chromaSize);
    uint8_t* base = buffer->storage_.data();
    std::memset(base, 16, lumaSize);
    std::memset(base + lumaSize, 128, 2 * chromaSize);
    buffer->dataY_ = base;
    buffer->dataU_ = base + lumaSize;
    buffer->dataV_ = base + lumaSize + chromaSize;
    buffer->strideY_ = width;
    buffer->strideU_ = chromaWidth;
    buffer->strideV_ = chromaWidth;
    return buffer;
}

std::shared_ptr<RTCI420Buffer> RTCI420Buffer::wrap(int width, int height,
                                                   const uint8_t* dataY, int strideY,
                                                   const uint8_t* dataU, int strideU,
                                                   const uint8_t* dataV, int strideV,
                                                   std::shared_ptr<const void> owner)
{
    if (width < 1 || height < 1 || !dataY || !dataU || !dataV)
        return nullptr;
    auto buffer = std::make_shared<RTCI420Buffer>(Token{}, width, height);
    buffer->dataY_ = dataY;
    buffer->dataU_ = dataU;
    buffer->dataV_ = dataV;
    buffer->strideY_ = strideY;
    buffer->strideU_ = strideU;
    buffer->strideV_ = strideV;
    buffer->owner_ = std::move(owner);
    return buffer;
}

uint8_t* RTCI420Buffer::mutableDataY()
{
    return storage_.empty() ? nullptr : const_cast<uint8_t*>(dataY_);
}

uint8_t* RTCI420Buffer::mutableDataU()
{
    return storage_.empty() ? nullptr : const_cast<uint8_t*>(dataU_);
}

uint8_t* RTCI420Buffer::mutableDataV()
{
    return storage_.empty() ? nullptr : const_cast<uint8_t*>(dataV_);
}

std::shared_ptr<const RTCI420Buffer> RTCI420Buffer::toI420() const
{
    return shared_from_this();
}
