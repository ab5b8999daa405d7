// SPDX-License-Identifier: GPL-3.0-or-later
// The call state of the app against a stub service: its transitions on each call event, the error
// lines of a failed call, the signal target filter, toggles, and the texts of call lines.
#include "callstore.h"
#include "calltext.h"
#include "chatfixture.h"
#include "levelanalyser.h"
#include "recordingcallmedia.h"
#include "soundplayer.h"

#include <cmath>
#include <numbers>
#include <QSignalSpy>

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {

// A call record as the stub returns it for initiation: initiator u1, recipient u2, status ringing,
// conversation c1. Throughout these tests u1 is this user and u2 the contact.
QJsonObject callRecord(const QString &id = QStringLiteral("call-1"),
                       const QString &type = QStringLiteral("video"))
{
    return {{"id", id},
            {"conversationId", "c1"},
            {"callType", type},
            {"initiatorId", "u1"},
            {"recipientId", "u2"},
            {"status", "ringing"}};
}

// Builds a live event {event, payload}; conversationId is written into the payload last, so it
// overrides one in extra. The default c1 is the conversation every test call uses.
QJsonObject callEvent(const QString &name, const QJsonObject &extra,
                      const QString &conversationId = QStringLiteral("c1"))
{
    QJsonObject payload = extra;
    payload.insert("conversationId", conversationId);
    return {{"event", name}, {"payload", payload}};
}

/// The field of a call event that names who caused it.
QString causeField(const QString &event)
{
    if (event == "call_ringing")
        return "initiatorId";
    if (event == "call_answered")
        return "answeredBy";
    if (event == "call_declined")
        return "declinedBy";
    // Every other event, call_ended and call_failed included, uses endedBy; transitions leaves the
    // field out altogether for call_missed and call_failed.
    return "endedBy";
}

} // namespace

// Each test gets a fresh stub server and client core from init, so no call state from one test
// reaches the next.
class TestCallState : public QObject
{
    Q_OBJECT
    std::unique_ptr<StubHttpServer> stub;
    // cleanup resets this before stub, the reverse of creation, so nothing in the core outlives
    // the server it was made against.
    std::unique_ptr<client::ClientCore> core;
    // Obtained from CallStore::of for the current core; init checks that a second lookup gives the
    // same store.
    CallStore *store = nullptr;
    // The media object the store was built with; the cast in init holds only because initTestCase
    // installed the RecordingCallMedia factory.
    RecordingCallMedia *media = nullptr;
    // Cleared in init, so only placingFailures makes initiation refuse.
    QString busyError; // the service refuses initiation with this when set

private slots:
    void initTestCase()
    {
        // Installed once before any store exists, so every store made through init gets recording
        // media with no devices.
        CallStore::setMediaFactory([](QObject *parent) { return new RecordingCallMedia(parent); });
    }

    void init()
    {
        stub = std::make_unique<StubHttpServer>();
        busyError.clear();
        // Routes requests by path; the lambda captures this, so it sees busyError as the test set
        // it at the moment of the request.
        stub->handler = [this](const StubRequest &r) {
            if (r.path == "/api/calls/initiate") {
                if (!busyError.isEmpty())
                    return refused(409, busyError);
                // The returned call echoes the callType the client sent, so a voice placement gets
                // a voice record back, always with id call-1.
                return ok({{"call", callRecord("call-1", r.json().value("callType").toString())}});
            }
            if (r.path == "/api/calls/ice-servers")
                return ok({{"iceServers", QJsonArray()}});
            // Answer, decline and end for any call id: the response flips the roles so u2 is
            // initiator and u1 recipient, as when answering the contact's call.
            static const QRegularExpression action("^/api/calls/([^/]+)/(answer|decline|end)$");
            const auto m = action.match(r.path);
            if (m.hasMatch()) {
                QJsonObject call = callRecord(m.captured(1));
                call["initiatorId"] = "u2";
                call["recipientId"] = "u1";
                return ok({{"call", call}});
            }
            // Signalling posts are accepted without reading the body; tests read bodies back
            // through requestsTo.
            if (r.path.endsWith("/signal"))
                return ok({{"success", true}});
            return refused(404, "not here");
        };
        // A core built against this stub; its store and media are looked up straight after.
        core = makeCore(*stub);
        store = CallStore::of(core.get());
        media = static_cast<RecordingCallMedia *>(store->media());
        QVERIFY(media);
        QCOMPARE(CallStore::of(core.get()), store);
    }

    void cleanup()
    {
        core.reset();
        stub.reset();
    }

    // Brings the store to a starting point: "idle"; "placed" (own video call initiated, waiting);
    // "ringing" (the contact's call rings here); "accepted" (this user answered the contact's
    // call).
    void bringTo(const QString &start)
    {
        // A video call to u2 in c1; the state only becomes connecting once the stub has answered
        // the initiate request, hence the wait.
        if (start == "placed") {
            store->placeCall("c1", "u2", true);
            QVERIFY(waitFor([&] { return store->callState() == "connecting"; }));
            QCOMPARE(store->callId(), QString("call-1"));
        } else if (start == "ringing") {
            // The contact's call in c1 rings here, handled without waiting.
            store->handleCallEvent(callEvent("call_ringing", {{"initiatorId", "u2"}}));
            QCOMPARE(store->callState(), QString("ringing"));
        } else if (start == "accepted") {
            // Rings first, then answers call-9 as voice; the wait is for the recording media's
            // createPeer, the last step of answering.
            store->handleCallEvent(callEvent("call_ringing", {{"initiatorId", "u2"}}));
            store->answerCall("call-9", "c1", "voice");
            QVERIFY(waitFor([&] { return media->peer; }));
            QCOMPARE(store->callState(), QString("connecting"));
        }
        // Clears what the setup itself recorded, so callers compare only the media calls made by
        // the event under test.
        media->log.clear();
    }

    // The ring loop stops with every end of a ringing call, the other side's failure included
    // (it dropped offline while ringing).
    void everyEndOfARingingCallStopsTheRinging_data()
    {
        QTest::addColumn<QString>("event");
        for (const char *e : {"call_failed", "call_ended", "call_declined"})
            QTest::newRow(e) << QString::fromLatin1(e);
    }
    void everyEndOfARingingCallStopsTheRinging()
    {
        QFETCH(QString, event);
        bringTo("ringing");
        client::SoundPlayer *sounds = core->sounds();
        // Starts the 7 s ring loop by hand; each ending event must stop it while leaving the state
        // at ended.
        sounds->startLooping("video_call", 7000);
        QCOMPARE(sounds->loopingSoundType(), QString("video_call"));
        store->handleCallEvent(callEvent(event, {{causeField(event), "u2"}}));
        QCOMPARE(store->callState(), QString("ended"));
        QCOMPARE(sounds->loopingSoundType(), QString());
    }

    void aContactsRingingCallAsksForItsWindow()
    {
        // incomingCall carries the initiator and the conversation, in that order.
        QSignalSpy incoming(store, &CallStore::incomingCall);
        store->handleCallEvent(callEvent("call_ringing", {{"initiatorId", "u1"}})); // own call
        QCOMPARE(incoming.count(), 0);
        store->handleCallEvent(callEvent("call_ringing", {{"initiatorId", "u2"}}));
        QCOMPARE(incoming.count(), 1);
        QCOMPARE(incoming.at(0).at(0).toString(), QString("u2"));
        QCOMPARE(incoming.at(0).at(1).toString(), QString("c1"));
        // While that call is on, another conversation's ringing does not take the window away.
        store->answerCall("call-9", "c1", "voice");
        QVERIFY(waitFor([&] { return media->peer; }));
        // u3 in c7 rings while the answered call in c1 is on; the spy must stay at one emission.
        store->handleCallEvent(callEvent("call_ringing", {{"initiatorId", "u3"}}, "c7"));
        QCOMPARE(incoming.count(), 1);
    }

    // start is a bringTo point; fromSelf puts u1 instead of u2 in the cause field;
    // sameConversation picks c1 or c7; state, mediaAfter (the log joined by commas) and notice are
    // checked right after the event; settled is the state to wait for afterwards.
    void transitions_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("fromSelf");
        QTest::addColumn<bool>("sameConversation");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("mediaAfter");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("settled");

        QTest::newRow("contact's call rings") << "idle"
                                              << "call_ringing" << false << true << "ringing"
                                              << ""
                                              << ""
                                              << "ringing";
        QTest::newRow("own ringing ignored") << "placed"
                                             << "call_ringing" << true << true << "connecting"
                                             << ""
                                             << ""
                                             << "connecting";
        // Placed calls are video, so the caller captures video before creating the initiating
        // peer.
        QTest::newRow("answered: caller creates the initiating peer")
            << "placed"
            << "call_answered" << false << true << "connecting"
            << "capture video,peer initiator"
            << ""
            << "connecting";
        // In the accepted start this side already made its answering peer; its own call_answered
        // must not add another.
        QTest::newRow("own answer makes no second peer")
            << "accepted"
            << "call_answered" << true << true << "connecting"
            << ""
            << ""
            << "connecting";
        // The only row with a notice: the contact's decline shows Call declined until the store
        // settles to idle and the notice is cleared.
        QTest::newRow("declined by the contact") << "placed"
                                                 << "call_declined" << false << true << "ended"
                                                 << "destroy"
                                                 << "Call declined"
                                                 << "idle";
        QTest::newRow("own decline shows nothing") << "ringing"
                                                   << "call_declined" << true << true << "ringing"
                                                   << ""
                                                   << ""
                                                   << "ringing";
        QTest::newRow("ended by the contact") << "placed"
                                              << "call_ended" << false << true << "ended"
                                              << "destroy"
                                              << ""
                                              << "idle";
        // Ringing here creates no media, and the recording media logs destroy only when a peer or
        // stream exists, so the log stays empty although the store resets.
        QTest::newRow("cancelled while ringing here") << "ringing"
                                                      << "call_ended" << false << true << "ended"
                                                      << ""
                                                      << ""
                                                      << "idle";
        // call_failed carries no cause field, yet it still ends the accepted call and destroys its
        // peer.
        QTest::newRow("failed") << "accepted"
                                << "call_failed" << false << true << "ended"
                                << "destroy"
                                << ""
                                << "idle";
        // call_missed also goes without a cause field and leaves the placed call untouched.
        QTest::newRow("missed changes nothing") << "placed"
                                                << "call_missed" << false << true << "connecting"
                                                << ""
                                                << ""
                                                << "connecting";
        // An end for c7 must not touch the call in c1.
        QTest::newRow("other conversation ignored")
            << "placed"
            << "call_ended" << false << false << "connecting"
            << ""
            << ""
            << "connecting";
    }

    void transitions()
    {
        QFETCH(QString, start);
        QFETCH(QString, event);
        QFETCH(bool, fromSelf);
        QFETCH(bool, sameConversation);
        QFETCH(QString, state);
        QFETCH(QString, mediaAfter);
        QFETCH(QString, notice);
        QFETCH(QString, settled);

        bringTo(start);
        // QVERIFY inside bringTo only returns from bringTo, so a failed setup has to be caught
        // here before the event is sent.
        if (QTest::currentTestFailed())
            return;
        // Recorded before the event for rows whose state does not change.
        const bool wasInCall = store->inCall();
        QJsonObject payload;
        if (event != "call_missed" && event != "call_failed")
            payload.insert(causeField(event), fromSelf ? "u1" : "u2");
        store->handleCallEvent(callEvent(event, payload, sameConversation ? "c1" : "c7"));
        QCOMPARE(store->callState(), state);
        QCOMPARE(media->log.join(','), mediaAfter);
        QCOMPARE(store->notice(), notice);
        // For ending rows the store passes through ended and resets on its own; afterwards no
        // call, notice, stream or peer may remain.
        if (settled != state) {
            QVERIFY(waitFor([&] { return store->callState() == settled; }));
            QVERIFY(!store->inCall());
            QVERIFY(store->notice().isEmpty());
            QVERIFY(!media->local && !media->peer);
        } else {
            // Rows without a settle step must leave inCall as it was, true or false.
            QCOMPARE(store->inCall(), wasInCall);
        }
    }

    // captureError makes the recording media fail capture; serviceError makes the stub refuse
    // initiation with 409; line is the error text the store must show.
    void placingFailures_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("captureError");
        QTest::addColumn<QString>("serviceError");
        QTest::addColumn<QString>("line");

        const QString mic =
            "Microphone access is required. Please grant permissions and try again.";
        const QString both =
            "Camera and microphone access is required. Please grant permissions and try again.";
        const QString busy =
            "You or your contact is currently on another call. Please try again later.";
        // Voice errors mentioning permission or the microphone become the microphone line.
        QTest::newRow("voice: permission denied") << false << "Permission denied by the system"
                                                  << "" << mic;
        QTest::newRow("voice: no microphone") << false << "Could not open the microphone"
                                              << "" << mic;
        // For a voice call a camera error is not rewritten and appears as it is.
        QTest::newRow("voice: camera words do not count") << false << "camera busy"
                                                          << ""
                                                          << "camera busy";
        // For video any capture failure becomes the camera and microphone line, even an error name
        // with none of those words.
        QTest::newRow("video: no camera") << true << "Could not open the camera"
                                          << "" << both;
        QTest::newRow("video: NotAllowedError") << true << "NotAllowedError"
                                                << "" << both;
        // Both the busy sentence and the USER_BUSY code map to the same busy line.
        QTest::newRow("busy (service)") << false << ""
                                        << "User is currently on another call" << busy;
        QTest::newRow("busy code") << true << ""
                                   << "USER_BUSY" << busy;
        QTest::newRow("other refusal shown as it is") << true << ""
                                                      << "Conversation not found"
                                                      << "Conversation not found";
    }

    void placingFailures()
    {
        QFETCH(bool, video);
        QFETCH(QString, captureError);
        QFETCH(QString, serviceError);
        QFETCH(QString, line);

        media->captureError = captureError;
        busyError = serviceError;
        store->placeCall("c1", "u2", video);
        // The error may only appear after the stub replies, so the test waits for the text instead
        // of reading it at once.
        QVERIFY(waitFor([&] { return !store->errorText().isEmpty(); }));
        QCOMPARE(store->errorText(), line);
        // The error is tied to c1, the conversation the call was placed from.
        QCOMPARE(store->errorConversationId(), QString("c1"));
        QCOMPARE(store->callState(), QString("idle"));
        QVERIFY(!store->inCall());
        QVERIFY(!media->local);
        // No call was asked for when the media could not be captured.
        QCOMPARE(stub->requestsTo("/api/calls/initiate").size(), captureError.isEmpty() ? 1 : 0);
    }

    void errorTextMapping_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("line");
        // An empty error string gives the generic initiation failure.
        QTest::newRow("empty is the generic failure") << "" << false << "Failed to initiate call";
        // Permission words are checked before the busy phrase: a video error containing both gives
        // the permission line.
        QTest::newRow("video busy after permission words")
            << "microphone; User is currently on another call" << true
            << "Camera and microphone access is required. Please grant permissions and try again.";
        QTest::newRow("voice: camera is not its business") << "camera" << false << "camera";
    }

    void errorTextMapping()
    {
        QFETCH(QString, error);
        QFETCH(bool, video);
        QFETCH(QString, line);
        QCOMPARE(calltext::placeCallError(error, video), line);
    }

    void callWithoutContactIsNotPlaced()
    {
        // A missing contact fails at once, before any request, so the error can be read without
        // waiting.
        store->placeCall("c1", QString(), false);
        QCOMPARE(store->errorText(), QString("No participant found for call"));
        QCOMPARE(stub->requestsTo("/api/calls/initiate").size(), 0);
    }

    void signalTargetFilter_data()
    {
        QTest::addColumn<QJsonValue>("target");
        QTest::addColumn<bool>("used");
        QTest::newRow("for me") << QJsonValue("u1") << true;
        // Only a target naming another user is dropped; absent, null and empty targets are all
        // taken as meant for this user.
        QTest::newRow("for the other party") << QJsonValue("u2") << false;
        QTest::newRow("no target") << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("null target") << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("empty target") << QJsonValue("") << true;
    }

    void signalTargetFilter()
    {
        QFETCH(QJsonValue, target);
        QFETCH(bool, used);
        QJsonObject payload{{"fromUserId", "u2"},
                            {"data", QJsonObject{{"type", "offer"}, {"sdp", "v=0"}}}};
        // Undefined means the key is left out of the payload entirely, not sent as null.
        if (!target.isUndefined())
            payload.insert("targetUserId", target);
        // No call is in progress here, and the filter alone decides whether the data reaches the
        // media.
        store->handleSignal(payload);
        QCOMPARE(media->received.size(), used ? 1 : 0);
        // The media gets the inner data object, not the whole payload, hence sdp at its top level.
        if (used)
            QCOMPARE(media->received.first().toObject().value("sdp").toString(), QString("v=0"));
    }

    void callerSignalsGoToTheContact()
    {
        bringTo("placed");
        // Set after bringTo so the offer comes out while call_answered creates the initiating
        // peer, the way a peer emits it through onSignal.
        media->producedOnCreate = {{"type", "offer"}, {"sdp", "v=0 offer"}};
        store->handleCallEvent(callEvent("call_answered", {{"answeredBy", "u2"}}));
        // The offer leaves as a POST to the call's signal path, wrapped as type signal with the
        // contact as target.
        QVERIFY(waitFor([&] { return stub->requestsTo("/api/calls/call-1/signal").size() == 1; }));
        const QJsonObject body = stub->requestsTo("/api/calls/call-1/signal").first().json();
        QCOMPARE(body.value("type").toString(), QString("signal"));
        QCOMPARE(body.value("targetUserId").toString(), QString("u2"));
        QCOMPARE(body.value("data").toObject().value("sdp").toString(), QString("v=0 offer"));
        // The peer's progress moves the call on.
        media->handlers.onIceStateChange("checking");
        // The ICE state string is stored as it was passed.
        QCOMPARE(store->iceConnectionState(), QString("checking"));
        media->handlers.onConnect();
        QCOMPARE(store->callState(), QString("active"));
        // A connection error shows on the caller's side.
        media->handlers.onError("ICE failed");
        // The peer's own error text is not shown; the store reports a fixed line.
        QCOMPARE(store->errorText(), QString("Connection failed"));
    }

    void calleeMediaFailureDeclines()
    {
        bringTo("ringing");
        media->captureError = "Permission denied";
        // The callee's failed capture turns into a decline request for the call id it was given,
        // and the store returns to idle without creating a peer.
        store->answerCall("call-5", "c1", "video");
        QVERIFY(waitFor([&] { return stub->requestsTo("/api/calls/call-5/decline").size() == 1; }));
        QVERIFY(waitFor([&] { return store->callState() == "idle"; }));
        QVERIFY(!store->inCall());
        QVERIFY(!media->peer);
    }

    void ownEndResetsAndANewCallOutlivesOldTimers()
    {
        bringTo("placed");
        store->endCall(store->callId());
        // Ending one's own call resets straight to idle once the service replies, releasing the
        // captured stream.
        QVERIFY(waitFor([&] { return store->callState() == "idle"; }));
        QVERIFY(!store->inCall());
        QVERIFY(!media->local);

        // The contact ends a call and the user places a new one before the old reset is due: the
        // new call stays.
        bringTo("placed");
        store->handleCallEvent(callEvent("call_ended", {{"endedBy", "u2"}}));
        QCOMPARE(store->callState(), QString("ended"));
        // Reset by hand while whatever reset the ended call scheduled may still be pending.
        store->reset();
        bringTo("placed");
        // 1.3 s gives any reset timer left from the ended call time to fire; the new call must
        // survive it.
        QTest::qWait(1300);
        QCOMPARE(store->callState(), QString("connecting"));
        QVERIFY(store->inCall());
    }

    void togglesNeedTheRightStream()
    {
        // No stream: nothing changes.
        store->toggleMute();
        store->toggleRemoteMute();
        store->toggleCamera();
        // The recording media's toggles return false without a local or remote stream, and the
        // store keeps every flag off.
        QVERIFY(!store->isMuted() && !store->isRemoteMuted() && !store->isCameraOff());
        bringTo("placed");
        // With the audio track gone toggleMute reports failure, and the store leaves the mute flag
        // unchanged.
        media->audioTrack = false;
        store->toggleMute();
        QVERIFY(!store->isMuted());
        media->audioTrack = true;
        store->toggleMute();
        QVERIFY(store->isMuted());
        QVERIFY(!store->isRemoteMuted()); // the speaker is its own toggle
        // Camera toggling needs only the local stream.
        store->toggleCamera();
        QVERIFY(store->isCameraOff());
        store->toggleMute();
        QVERIFY(!store->isMuted());
    }

    // Each row builds a system message for call-1 and checks the text, colour, actions and banner
    // flag that calltext::callLine derives for viewer u1.
    void callLines_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QJsonValue>("duration");
        QTest::addColumn<QString>("callerName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QStringList>("actions");

        const QJsonValue none(QJsonValue::Undefined);
        // Durations print as minutes and two-digit seconds: 125 s is 2:05, 7 s is 0:07.
        QTest::newRow("completed with duration") << "completed"
                                                 << "voice"
                                                 << "u2" << QJsonValue(125) << "Ann"
                                                 << "Voice call - 2:05"
                                                 << "blue" << QStringList();
        QTest::newRow("completed short") << "completed"
                                         << "video"
                                         << "u1" << QJsonValue(7) << "Me"
                                         << "Video call - 0:07"
                                         << "blue" << QStringList();
        QTest::newRow("completed without duration") << "completed"
                                                    << "voice"
                                                    << "u2" << none << "Ann"
                                                    << "Voice call"
                                                    << "blue" << QStringList();
        // Sender u2 means the contact called, so the text names the caller; sender u1 means this
        // user called.
        QTest::newRow("declined, callee") << "declined"
                                          << "video"
                                          << "u2" << none << "Ann"
                                          << "Declined video call from Ann"
                                          << "red" << QStringList();
        QTest::newRow("declined, caller") << "declined"
                                          << "voice"
                                          << "u1" << none << "Me"
                                          << "Voice call declined"
                                          << "red" << QStringList();
        // An empty caller name is shown as unknown.
        QTest::newRow("missed, no name") << "missed"
                                         << "voice"
                                         << "u2" << none << ""
                                         << "Missed voice call from unknown"
                                         << "red" << QStringList();
        // Only ringing and active lines carry actions: accept and decline for the callee, cancel
        // for the caller, end while active.
        QTest::newRow("ringing, callee") << "ringing"
                                         << "video"
                                         << "u2" << none << "Ann"
                                         << "Incoming video call from Ann"
                                         << "blue" << QStringList{"accept", "decline"};
        QTest::newRow("ringing, caller") << "ringing"
                                         << "voice"
                                         << "u1" << none << "Me"
                                         << "Calling... voice call from Me"
                                         << "blue" << QStringList{"cancel"};
        QTest::newRow("active") << "active"
                                << "video"
                                << "u2" << none << "Ann"
                                << "Video call in progress..."
                                << "blue" << QStringList{"end"};
        // An unknown status falls back to the plain call type in grey.
        QTest::newRow("unknown status") << "weird"
                                        << "voice"
                                        << "u2" << none << "Ann"
                                        << "Voice call"
                                        << "grey" << QStringList();
    }

    void callLines()
    {
        QFETCH(QString, status);
        QFETCH(QString, type);
        QFETCH(QString, sender);
        QFETCH(QJsonValue, duration);
        QFETCH(QString, callerName);
        QFETCH(QString, text);
        QFETCH(QString, color);
        QFETCH(QStringList, actions);
        QJsonObject metadata{{"callId", "call-1"}, {"callType", type}, {"status", status}};
        if (!duration.isUndefined())
            metadata.insert("durationSeconds", duration);
        // The content is the same fixed text in every row, so each expected line has to come from
        // the metadata.
        const QJsonObject message{{"id", "m1"},
                                  {"conversationId", "c1"},
                                  {"senderId", sender},
                                  {"content", "Voice call"},
                                  {"messageType", "system"},
                                  {"metadata", metadata}};
        const QVariantMap line = calltext::callLine(message, "u1", callerName);
        QCOMPARE(line.value("text").toString(), text);
        QCOMPARE(line.value("color").toString(), color);
        QCOMPARE(line.value("actions").toStringList(), actions);
        // A banner is expected exactly when the line has actions.
        QCOMPARE(line.value("banner").toBool(), !actions.isEmpty());
    }

    void iceLabels()
    {
        // Completed reads as Connected, new as Connecting..., closed like failed, and any unknown
        // state gets the grey Unknown.
        const QList<std::tuple<QString, QString, QString>> cases{
            {"connected", "Connected", "#00AA00"},
            {"completed", "Connected", "#00AA00"},
            {"checking", "Connecting...", "#FFA500"},
            {"new", "Connecting...", "#FFA500"},
            {"disconnected", "Disconnected", "#FF6600"},
            {"failed", "Failed", "#FF0000"},
            {"closed", "Failed", "#FF0000"},
            {"bogus", "Unknown", "#999999"}};
        for (const auto &[state, label, colour] : cases) {
            QCOMPARE(calltext::iceLabel(state), label);
            QCOMPARE(calltext::iceColor(state), colour);
        }
    }

    // Each row is a sine of the given amplitude placed exactly on FFT bin bin, fed in for frames
    // frames.
    void levelAnalysis_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<int>("bin");
        QTest::addColumn<int>("frames");
        // All magnitudes are zero, so every byte must stay 0.
        QTest::newRow("silence") << 0.0 << 16 << 3;
        // Centre magnitude 0.01 × 0.21 × 0.5 = 0.00105, 20·log10 ≈ −59.6 dB, (−59.6 + 100) ×
        // 255/70 ≈ 147.3, so byte 147.
        QTest::newRow("quiet tone, first frame") << 0.01 << 16 << 1;
        QTest::newRow("quiet tone, settled") << 0.01 << 16 << 12;
        // 0.5 × 0.21 ≈ 0.105 sits at −19.6 dB, which maps past 255 and is clamped.
        QTest::newRow("loud tone, clipped at the top") << 0.5 << 40 << 12;
        // The centre, 0.0003 × 0.21, is about −84 dB, byte 58; two bins away 0.0003 × 0.02 is
        // below −100 dB and clamps to 0.
        QTest::newRow("faint tone") << 0.0003 << 100 << 12;
    }

    // A sine on a bin's centre, windowed, shows in five bins with the window's known weights
    // (0.42 / 2, 0.5 / 4 and 0.08 / 4 of the amplitude); smoothing 0.5 reaches 1 − 0.5^n of it
    // after n frames; decibels −100 to −30 map onto the bytes.
    void levelAnalysis()
    {
        QFETCH(double, amplitude);
        QFETCH(int, bin);
        QFETCH(int, frames);
        // The sample count equals the FFT size, so the sine fills exactly one analysis window.
        constexpr int n = LevelAnalyser::kFftSize;
        std::array<float, n> samples{};
        // bin full cycles across the n samples put the tone on that bin's centre, so only it and
        // its two neighbours on each side get energy.
        for (int i = 0; i < n; ++i)
            samples[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * bin * i / n));
        LevelAnalyser analyser;
        std::array<std::uint8_t, LevelAnalyser::kBins> bytes{};
        // Each call runs one frame and overwrites bytes, so after the loop they hold the spectrum
        // after frames smoothing steps.
        for (int f = 0; f < frames; ++f)
            analyser.byteFrequencyData(samples.data(), bytes);
        // Smoothing 0.5 over repeated input reaches 0.5 after one frame and about 0.9998 after
        // twelve.
        const double settled = 1.0 - std::pow(0.5, frames);
        int sum = 0;
        for (int k = 0; k < LevelAnalyser::kBins; ++k) {
            const int away = std::abs(k - bin);
            const double weight = away == 0 ? 0.21 : away == 1 ? 0.125 : away == 2 ? 0.02 : 0.0;
            const double magnitude = amplitude * weight * settled;
            int expected = 0;
            // Zero magnitude stays at byte 0 instead of taking the logarithm of zero.
            if (magnitude > 0) {
                const double b = std::floor(255.0 / 70.0 * (20 * std::log10(magnitude) + 100));
                expected = int(std::clamp(b, 0.0, 255.0));
            }
            QVERIFY2(int(bytes[size_t(k)]) == expected,
                     qPrintable(QStringLiteral("bin %1: %2, expected %3")
                                    .arg(k)
                                    .arg(bytes[size_t(k)])
                                    .arg(expected)));
            sum += expected;
        }
        // The sum of the expected bytes averaged over 128 and scaled to percent of 255, rounded to
        // nearest.
        const int level = int(std::lround(sum / 128.0 / 255.0 * 100.0));
        QCOMPARE(LevelAnalyser::levelOf(bytes), level);
        // The same samples once more move the smoothed level on, never back.
        QVERIFY(analyser.level(samples.data()) >= level);
    }

    void levelOfBytes()
    {
        std::array<std::uint8_t, LevelAnalyser::kBins> bytes{};
        bytes.fill(255);
        QCOMPARE(LevelAnalyser::levelOf(bytes), 100);
        bytes.fill(128);
        QCOMPARE(LevelAnalyser::levelOf(bytes), 50); // 50.2 rounds down
        bytes.fill(0);
        bytes[0] = 255;
        bytes[1] = 255; // 510 / 128 / 255 = 1.56 %
        QCOMPARE(LevelAnalyser::levelOf(bytes), 2);
    }
};

// QTEST_MAIN creates the application and runs every private slot in declaration order, with init
// and cleanup around each test function.
QTEST_MAIN(TestCallState)
#include "tst_call_state.moc"
