// Stored settings values: any text read back from the settings file, decoded as each type the app
// keeps there. A value that reads must write back to text that reads as the same value.

#include "FuzzCheck.h"

#include "diagnostics/RoomjointimeModel.h"
#include "diagnostics/SettingJson.h"

namespace {

template <class T>
void decodeAs(const QJsonValue& json, const QByteArray& text)
{
    const std::optional<T> value = SettingCodec<T>::decode(json);
    if (!value)
        return;
    const QJsonValue encoded = SettingCodec<T>::encode(*value);
    const std::optional<T> again = SettingCodec<T>::decode(encoded);
    fuzzCheck(again.has_value() && *again == *value, "a decoded setting encodes to the same value",
              QString::fromUtf8(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzzBytes(data, size);
    const std::optional<QJsonValue> json = decodeSettingJson(text);
    if (!json)
        return 0;
    const std::optional<QByteArray> written = encodeSortedJson(*json);
    fuzzCheck(written.has_value(), "a value read from text can be written", QString::fromUtf8(text));
    const std::optional<QJsonValue> again = decodeSettingJson(*written);
    fuzzCheck(again.has_value() && *again == *json, "written text reads as the same value",
              QString::fromUtf8(text) + QStringLiteral(" -> ") + QString::fromUtf8(*written));
    fuzzCheck(encodeSortedJson(*again) == written, "writing is stable", QString::fromUtf8(*written));

    decodeAs<QString>(*json, text);
    decodeAs<bool>(*json, text);
    decodeAs<double>(*json, text);
    decodeAs<int>(*json, text);
    decodeAs<int64_t>(*json, text);
    decodeAs<uint32_t>(*json, text);
    decodeAs<std::vector<RoomjointimeModel>>(*json, text);
    return 0;
}
