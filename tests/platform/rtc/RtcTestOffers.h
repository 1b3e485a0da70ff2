/*
 * Supplies one fixed SDP offer text for the RTC tests to parse: two bundled, send-only sections,
 * video with mid 0 and then audio with mid 1, both in stream stream-a.
 */
#pragma once

#include <QString>

// A media server's offer: VP8 video and Opus audio in one stream, bundled, sent only.
inline QString staticTestOffer()
{
    // Every line ends in CRLF. Both m= sections repeat the same ICE credentials and fingerprint.
    // Only video carries an rtcp-fb line and only audio an fmtp line, and the tests read these
    // back.
    return QStringLiteral(
        "v=0\r\n"
        "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
        "s=-\r\n"
        "t=0 0\r\n"
        "a=group:BUNDLE 0 1\r\n"
        "a=msid-semantic: WMS stream-a\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:Ahx4\r\n"
        "a=ice-pwd:xY1f5a9Jt2ZQ8c0dL7mKp3sR\r\n"
        "a=fingerprint:sha-256 54:34:D1:28:73:A9:FB:7A:69:47:66:7B:86:28:26:1E:04:28:B9:04:8D:6B:24:A7:BE:01:06:05:85:44:16:39\r\n"
        "a=setup:actpass\r\n"
        "a=mid:0\r\n"
        "a=sendonly\r\n"
        "a=msid:stream-a video-a\r\n"
        "a=rtcp-mux\r\n"
        "a=rtpmap:96 VP8/90000\r\n"
        "a=rtcp-fb:96 nack pli\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 110\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:Ahx4\r\n"
        "a=ice-pwd:xY1f5a9Jt2ZQ8c0dL7mKp3sR\r\n"
        "a=fingerprint:sha-256 54:34:D1:28:73:A9:FB:7A:69:47:66:7B:86:28:26:1E:04:28:B9:04:8D:6B:24:A7:BE:01:06:05:85:44:16:39\r\n"
        "a=setup:actpass\r\n"
        "a=mid:1\r\n"
        "a=sendonly\r\n"
        "a=msid:stream-a audio-a\r\n"
        "a=rtcp-mux\r\n"
        "a=rtpmap:110 opus/48000/2\r\n"
        "a=fmtp:110 minptime=10;useinbandfec=1\r\n");
}
