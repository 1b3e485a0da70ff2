#include "platform/rtc/GstStatsReader.h"

#include "platform/rtc/StatsReportBuilder.h"

namespace {

QVariant plainValue(const GValue* value)
{
    const GType type = G_VALUE_TYPE(value);
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN: return bool(g_value_get_boolean(value));
    case G_TYPE_INT: return qint64(g_value_get_int(value));
    case G_TYPE_UINT: return qint64(g_value_get_uint(value));
    case G_TYPE_INT64: return qint64(g_value_get_int64(value));
    case G_TYPE_UINT64: return quint64(g_value_get_uint64(value));
    case G_TYPE_DOUBLE: return g_value_get_double(value);
    case G_TYPE_FLOAT: return double(g_value_get_float(value));
    case G_TYPE_STRING: return QString::fromUtf8(g_value_get_string(value));
    case G_TYPE_ENUM: {
        GEnumClass* enumClass = G_ENUM_CLASS(g_type_class_ref(type));
        GEnumValue* enumValue = g_enum_get_value(enumClass, g_value_get_enum(value));
        QVariant nick = enumValue ? QVariant(QString::fromUtf8(enumValue->value_nick)) : QVariant();
        g_type_class_unref(enumClass);
        return nick;
    }
    default: return {};
    }
}

RTCStatistics readEntry(const GstStructure* structure, int64_t timestampUs)
{
    RTCStatistics entry;
    entry.timestamp_us = timestampUs;
    const int fields = gst_structure_n_fields(structure);
    for (int i = 0; i < fields; ++i) {
        const char* name = gst_structure_nth_field_name(structure, guint(i));
        const GValue* value = gst_structure_get_value(structure, name);
        const QString key = QString::fromUtf8(name);
        if (key == QLatin1String("timestamp"))
            continue;
        if (key == QLatin1String("gst-rtpsource-stats") && GST_VALUE_HOLDS_STRUCTURE(value)) {
            // Older webrtcbin leaves packets-lost out of inbound-rtp; the RTP source knows it
            // (negative until the first report interval).
            gint lost = 0;
            if (gst_structure_get_int(gst_value_get_structure(value), "packets-lost", &lost))
                entry.values.insert(QStringLiteral("gstPacketsLost"), qint64(std::max(lost, 0)));
            continue;
        }
        const QVariant plain = plainValue(value);
        if (!plain.isValid())
            continue;
        if (key == QLatin1String("id"))
            entry.id = plain.toString();
        else if (key == QLatin1String("type"))
            entry.type = plain.toString();
        else
            entry.values.insert(statsCamelCase(key), plain);
    }
    const QVariant fallbackLost = entry.values.take(QStringLiteral("gstPacketsLost"));
    if (!entry.values.contains(QStringLiteral("packetsLost")) && fallbackLost.isValid())
        entry.values.insert(QStringLiteral("packetsLost"), fallbackLost);
    return entry;
}

} // namespace

std::vector<RTCStatistics> readWebRtcBinStats(const GstStructure* stats, int64_t timestampUs)
{
    std::vector<RTCStatistics> entries;
    if (!stats)
        return entries;
    const int fields = gst_structure_n_fields(stats);
    for (int i = 0; i < fields; ++i) {
        const GValue* value = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, guint(i)));
        if (!GST_VALUE_HOLDS_STRUCTURE(value))
            continue;
        RTCStatistics entry = readEntry(gst_value_get_structure(value), timestampUs);
        if (!entry.id.isEmpty() && !entry.type.isEmpty())
            entries.push_back(std::move(entry));
    }
    return entries;
}
