#pragma once

#include "RtcSenderOptions.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPromise GstPromise;

// One sending peer: test picture and tone, encoded and sent through webrtcbin. Lives on the thread
// that made it; every signal comes there.
class RtcSenderPipeline : public QObject {
    Q_OBJECT
public:
    explicit RtcSenderPipeline(RtcSenderOptions options, QObject* parent = nullptr);
    ~RtcSenderPipeline() override;

    // GStreamer elements these options need that are not installed.
    static QStringList missingElements(const RtcSenderOptions& options);

    // Builds and starts the pipeline, creates the offer and gathers candidates; offerReady or
    // failed follows.
    void start();
    // Offers again from this same peer (same ICE credentials and certificate) once the first offer
    // went out; offerReady follows with the new offer and the candidates of the first.
    void renegotiate();
    // Applies the remote answer; failed on a bad answer.
    void applyAnswer(const QString& sdp);
    // Adds one remote candidate; the media section is named by its index (mid is not needed with bundle).
    void addRemoteCandidate(const QString& candidate, int mLineIndex);

    QString connectionState() const { return connectionState_; }

Q_SIGNALS:
    // The offer text and every gathered candidate ({"candidate", "sdpMLineIndex", "sdpMid"}).
    void offerReady(const QString& sdp, const QJsonArray& candidates);
    void connectionStateChanged(const QString& state);
    void failed(const QString& reason);

private:
    static void onOfferCreated(GstPromise* promise, void* self);
    static void onIceCandidate(GstElement* webrtc, unsigned mLineIndex, char* candidate, void* self);
    static void onGatheringStateChanged(GstElement* webrtc, void* property, void* self);
    static void onConnectionStateChanged(GstElement* webrtc, void* property, void* self);

    bool build();
    void restrictIceToLocalAddress();
    void candidateGathered(const QString& candidate, int mLineIndex);
    void gatheringFinished();
    QString midForMLine(int mLineIndex) const;

    const RtcSenderOptions options_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    QString offerSdp_;
    QJsonArray candidates_;
    bool offerSent_ = false;
    bool offerSet_ = false;
    bool gatheringComplete_ = false;
    bool answerApplied_ = false;
    std::vector<std::pair<QString, int>> pendingCandidates_;
    QString connectionState_;
};
