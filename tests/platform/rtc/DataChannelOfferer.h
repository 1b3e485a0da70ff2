#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

typedef struct _GstElement GstElement;

// The offering side of a data-channel-only peer connection, on its own webrtcbin over 127.0.0.1:
// it opens "_reliable" (ordered) and "_lossy" (unordered, no retransmits) as a media-room server
// does on a subscriber transport. Calls block until webrtcbin has done the work.
class DataChannelOfferer {
public:
    DataChannelOfferer();
    ~DataChannelOfferer();
    DataChannelOfferer(const DataChannelOfferer&) = delete;
    DataChannelOfferer& operator=(const DataChannelOfferer&) = delete;

    // Builds the connection and its offer; false with the reason in problem().
    bool start();
    QString offerSdp() const;
    bool setAnswer(const QString& sdp);
    void addRemoteCandidate(int mLineIndex, const QString& candidate);
    // Opens one more channel on the running connection (ordered); false when webrtcbin refuses.
    bool openChannel(const QString& label);
    // The offerer's own pipeline, to tell its elements from the answerer's.
    GstElement* pipeline() const;

    // Thread-safe snapshots of what webrtcbin reported.
    std::vector<std::pair<int, QString>> localCandidates() const;
    QStringList openChannels() const;
    bool connected() const;
    QString problem() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
