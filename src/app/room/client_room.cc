// The host side of the client room: start-up, room access, roster, viewer
// notes, publishing and the live picture and sound hand-off.
#include "src/app/room/client_room.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

#include "src/app/app_model.h"
#include "src/app/app_model_companions.h"
#include "src/app/flows/photo_image.h"
#include "src/app/flows/video_flow.h"
#include "src/app/notes/chat_room.h"
#include "src/app/notes/link_chat.h"
#include "src/base/dispatch_queue.h"
#include "src/base/json.h"
#include "src/base/log.h"
#include "src/base/main_thread.h"
#include "src/base/repeating_timer.h"
#include "src/base/settings_store.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/internet_media.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_host_budget.h"
#include "src/capture/link/link_host.h"
#include "src/capture/playback/viewer_past_stream.h"
#include "src/core/link/passcode_spacing.h"
#include "src/core/link/room_lines.h"
#include "src/core/session/citation.h"
#include "src/core/session/session.h"
#include "src/platform/net/computer_name.h"

namespace corvel::app {

// This queue takes the host's slower jobs, such as starting the link and listing sessions, and
// also the waiting half of afterOnMain, so the main thread is not held up by them.
ClientRoomHost::ClientRoomHost() : work(std::make_unique<base::DispatchQueue>("client-room-host")) {}
ClientRoomHost::~ClientRoomHost() = default;

namespace {

// Tries XDG_DATA_HOME, then .local/share under HOME, then the temporary directory. A variable that
// is set but empty counts as unset, which is what the second test in each condition is for.
std::filesystem::path dataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local/share";
  return std::filesystem::temp_directory_path();
}

// The remembered viewers' keys, hex in a JSON file only the user may read.
capture::RememberedViewers loadRemembered(const std::filesystem::path& file) {
  // A file that can't be opened, as on a first run, gives an empty map and no error.
  capture::RememberedViewers out;
  std::ifstream in(file);
  if (!in) return out;
  try {
    const auto json = base::Json::parse(in);
    const auto fromHex = [](const std::string& hex) {
      core::Bytes b;
      // Two hex digits make one byte, so "0aff" becomes 0x0a and 0xff. A pair that stoi can't read
      // throws, and the catch below takes it from there.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      return b;
    };
    for (const auto& [id, entry] : json.items()) {
      const auto uuid = base::Uuid::parse(id);
      // An entry whose name is not a UUID is passed over and the rest still load. A missing field,
      // by contrast, throws and ends the load.
      if (!uuid) continue;
      const auto key = fromHex(entry.at("key").get<std::string>());
      out[*uuid] = capture::RememberedViewer{fromHex(entry.at("keyID").get<std::string>()), crypto::SecretBytes(key)};
    }
  } catch (const std::exception&) {
    // Returns a fresh empty map and not `out`, which may already hold the entries read before the
    // failure. A damaged file therefore remembers nobody.
    return {};
  }
  return out;
}

// Writes the whole list to a temporary file and renames it over the real one, so a reader finds
// the old list or the new one, not half of each. Filesystem errors land in `ec` instead of being
// thrown. The link host calls this straight from its own callback, without a hop to the main
// thread.
void saveRemembered(const std::filesystem::path& file, const capture::RememberedViewers& viewers) {
  const auto toHex = [](const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      // High half first, then low half: 0x3f is written as "3" and "f", the order fromHex reads
      // them in.
      s.push_back(digits[p[i] >> 4]);
      s.push_back(digits[p[i] & 15]);
    }
    return s;
  };
  base::Json json = base::Json::object();
  for (const auto& [id, v] : viewers) {
    json[id.string()] = {{"keyID", toHex(v.keyID.data(), v.keyID.size())}, {"key", toHex(v.key.data(), v.key.size())}};
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // The temporary file sits beside the target, so the rename stays inside one directory.
  const auto temp = file.string() + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename. The permissions are
    // narrowed while the file is still empty, ahead of the line that writes the keys.
    std::ofstream out(temp, std::ios::trunc);
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    out << json.dump();
  }
  std::filesystem::rename(temp, file, ec);
}

// A copy of a captured picture that the encoders may keep after the capture
// has reused its memory.
capture::SharedPixelBuffer pixelBufferOf(const platform::VideoFrame& frame) {
  // Copies row by row because the captured frame's stride may be wider than its pixels. At 4 bytes
  // a pixel a 1920-wide row holds 7680 bytes; with a stride of 7808 the last 128 are padding and
  // stay behind. The copy is packed, each row directly after the one before.
  auto buffer = capture::PixelBuffer::make(capture::PixelBuffer::Format::bgra, frame.width, frame.height);
  const auto row = static_cast<std::size_t>(frame.width) * 4;
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(buffer->planes[0].data() + static_cast<std::size_t>(y) * row,
                frame.data + static_cast<std::ptrdiff_t>(y) * frame.stride, row);
  }
  return buffer;
}

}  // namespace

ClientRoom::ClientRoom(AppModel& model, Options options)
    : model_(model), options_(std::move(options)), settings_(model.settings()),
      life_(std::make_shared<Life>(Life{this})) {
  // The viewer's identity and what it remembers.
  viewer_.role = model.role() == AppModel::Role::viewer ? ClientRoomViewer::Role::viewer : ClientRoomViewer::Role::host;
  viewer_.name.set(settings_.getString("clientRoom.name").value_or(""));
  // The ID is kept in the settings so that this computer is the same viewer at its next launch.
  // One that is missing or doesn't parse is replaced by a random one, which is saved at once.
  const auto stored = settings_.getString("clientRoom.viewerID");
  const auto parsed = stored ? base::Uuid::parse(*stored) : std::nullopt;
  if (parsed) {
    viewer_.viewerID = *parsed;
  } else {
    viewer_.viewerID = base::Uuid::random();
    settings_.set("clientRoom.viewerID", viewer_.viewerID.string());
  }
  viewer_.hostName.set(settings_.getString("clientRoom.host"));
  viewer_.cache = std::make_shared<capture::SessionCache>(options_.cacheRoot.value_or(capture::SessionCache::defaultRoot()));
  viewer_.viewerSound = std::make_shared<ViewerSound>(0.1, options_.openSoundOutput);
  viewer_.pastSound = std::make_shared<ViewerSound>(0.2, options_.openSoundOutput);
  // Both players start from the model's present mute and volume; the subscriptions below carry
  // later changes.
  viewer_.viewerSound->setMuted(model.viewerSoundMuted().get());
  viewer_.pastSound->setMuted(model.viewerSoundMuted().get());
  viewer_.viewerSound->setVolume(model.viewerSoundVolume().get());
  viewer_.pastSound->setVolume(model.viewerSoundVolume().get());
  // The model's mute and volume reach both players.
  subscriptions_.push_back(model.viewerSoundMuted().subscribe([this] {
    viewer_.viewerSound->setMuted(model_.viewerSoundMuted().get());
    viewer_.pastSound->setMuted(model_.viewerSoundMuted().get());
  }));
  subscriptions_.push_back(model.viewerSoundVolume().subscribe([this] {
    viewer_.viewerSound->setVolume(model_.viewerSoundVolume().get());
    viewer_.pastSound->setVolume(model_.viewerSoundVolume().get());
  }));

  makePastStream();

  // The model reaches the room through these hooks. Those that capture `this` would dangle after
  // the room is gone, so the destructor sets every one back to null; the model must therefore
  // outlive the room. No link host exists yet: startClientRoomHost makes it when its hook is
  // called.
  auto& c = model.companions();
  c.startClientRoomHost = [this] { startClientRoomHost(); };
  c.startClientRoomViewer = [this] { startClientRoomViewer(); };
  c.publishClientRoomFull = [this] { publishClientRoomFull(); };
  c.publishClientRoomSessions = [this] { publishClientRoomSessions(); };
  c.clientRoomSessionSaved = [this] { clientRoomSessionSaved(); };
  c.clientRoomShootChanged = [this] { clientRoomShootChanged(); };
  c.clientRoomSessionComplete = [this](const std::filesystem::path& f) { clientRoomSessionComplete(f); };
  c.setRecording = [this](bool recording) {
    if (host_.link) host_.link->setRecording(recording);
  };
  c.updateViewerPanel = [this] { updateViewerPanel(); };
  // Runs on the capture thread: reaches only the frame target.
  c.pushLiveAudio = [target = host_.frameTarget](std::span<const float> samples, double rate, double host) {
    std::shared_ptr<capture::LinkHost> link;
    double delay = 0;
    {
      // The link is copied out under the lock and used after it is released. The main thread waits
      // little, and the shared pointer keeps the host alive through pushAudio even if the
      // destructor drops the target's link meanwhile.
      std::lock_guard guard(target->lock);
      link = target->link;
      delay = target->soundDelay;
    }
    if (link) link->pushAudio(std::vector<float>(samples.begin(), samples.end()), rate, host, delay);
    // Internet viewers hear the same mix, held back by the same delay,
    // through the WebRTC audio device; with none of them watching the line
    // starts empty again.
    std::vector<std::vector<float>> chunks;
    {
      // The delay line carries samples over from one call to the next, so it is pushed to and
      // reset under the lock. The chunks it gives back are played after the lock is released.
      std::lock_guard guard(target->lock);
      if (capture::InternetMedia::isWanted()) {
        chunks = target->internetSound.push(std::vector<float>(samples.begin(), samples.end()), host, target->soundDelay);
      } else {
        target->internetSound = core::SoundDelayLine();
      }
    }
    for (const auto& chunk : chunks) capture::LiveAudioDevice::shared().pushMix(chunk, rate);
  };
  c.setViewerSoundDelay = [target = host_.frameTarget](double seconds) {
    std::lock_guard guard(target->lock);
    // A negative delay is taken as none: -0.2 becomes 0.
    target->soundDelay = std::max(0.0, seconds);
  };
  // Runs on the capture queue: the picture goes to the same-network viewers
  // through the link host and to internet viewers through the WebRTC track,
  // cut to the on-air camera panel in portrait. Nobody watching: the frame
  // is not even copied.
  model.setLiveFrameSink([target = host_.frameTarget](const platform::VideoFrame& frame, double, double frameRate) {
    // An empty frame has no pixels to copy and would also spoil the aspect ratio worked out below.
    if (frame.empty()) return;
    std::shared_ptr<capture::LinkHost> link;
    std::optional<ClientRoomHost::FrameTarget::Panel> panel;
    {
      std::lock_guard guard(target->lock);
      link = target->link;
      panel = target->panel;
    }
    const bool toLink = link && link->wantsFrame();
    const bool toInternet = capture::InternetMedia::isWanted();
    if (!toLink && !toInternet) return;
    std::optional<core::VideoRegion> crop;
    if (panel) {
      // 0.5625 is 9/16, the width over height of a portrait picture. The second argument is the
      // frame's own ratio, about 1.78 for 1920 by 1080. Without a panel `crop` stays empty and no
      // cut is asked for.
      crop = panel->region.filling(0.5625, static_cast<double>(frame.width) / frame.height, panel->crop);
    }
    // One copy serves both paths; it is made only after at least one of them has asked for frames.
    const auto picture = pixelBufferOf(frame);
    // A frame rate of zero or less means it is not known, and 30 is passed in its place.
    if (toLink) link->pushFrame(picture, frameRate > 0 ? frameRate : 30, crop);
    if (toInternet) capture::InternetMedia::pushFrame(picture, crop);
  });
}

// Takes the room down from the outside in: first the sources that call into it, then the jobs
// still queued for it, then the hooks, and the links last. Keep new callbacks in that order, so
// that nothing calls a member already torn down.
ClientRoom::~ClientRoom() {
  model_.setLiveFrameSink(nullptr);
  // Done while the links still exist, so the chat lets go of its link before that link is stopped.
  attachChat(nullptr);
  subscriptions_.clear();
  framesOn_->store(false);
  // From here on, main-thread jobs already posted by onMain and afterOnMain find no room and
  // return without running their body.
  life_->room = nullptr;
  host_.ticker.reset();
  viewer_.ticker.reset();
  auto& c = model_.companions();
  c.startClientRoomHost = nullptr;
  c.startClientRoomViewer = nullptr;
  c.publishClientRoomFull = nullptr;
  c.publishClientRoomSessions = nullptr;
  c.clientRoomSessionSaved = nullptr;
  c.clientRoomShootChanged = nullptr;
  c.clientRoomSessionComplete = nullptr;
  c.setRecording = nullptr;
  c.updateViewerPanel = nullptr;
  c.pushLiveAudio = nullptr;
  c.setViewerSoundDelay = nullptr;
  model_.streamsPast = nullptr;
  model_.streamToggle = nullptr;
  model_.streamSeek = nullptr;
  model_.streamRate = nullptr;
  past_.reset();
  if (viewer_.link) viewer_.link->disconnect();
  {
    // The audio and frame hooks hold their own handle on the frame target and may be in the middle
    // of a call on another thread, so the link is dropped under the lock they take.
    std::lock_guard guard(host_.frameTarget->lock);
    host_.frameTarget->link.reset();
  }
  // The internet host was made on top of the link host, so it is stopped first.
  if (host_.internet) host_.internet->stop();
  if (host_.link) host_.link->stop();
}

// Strips ASCII white space from both ends and leaves what is inside alone. Text of nothing but
// spaces comes back empty, which applyNoteRequest treats as no note.
std::string ClientRoom::trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool ClientRoom::isViewer() const { return viewer_.role == ClientRoomViewer::Role::viewer; }

std::string ClientRoom::computerName() const {
  if (options_.computerName) return *options_.computerName;
  return platform::computerName().value_or("Computer");
}

void ClientRoom::onMain(const capture::LinkHost* link, std::function<void(ClientRoom&)> body) {
  onMain(life_, link, std::move(body));
}

// Static, so that a link thread can call it with a weak Life and never touch the room itself.
// `link` is a tag: its address is compared and not followed, so a job from a link host that is no
// longer the room's is dropped.
void ClientRoom::onMain(std::weak_ptr<Life> weak, const capture::LinkHost* link,
                        std::function<void(ClientRoom&)> body) {
  base::MainThread::post([weak = std::move(weak), link, body = std::move(body)] {
    auto life = weak.lock();
    // Tested on the main thread, where the destructor clears `room`, so the room can't vanish
    // between this test and the call to `body`.
    if (!life || !life->room || life->room->host_.link.get() != link) return;
    body(*life->room);
  });
}

// Waits on the work queue, then runs `body` on the main thread. The returned flag cancels the job:
// a caller sets it to false and the job returns without acting. The job clears it too just before
// it runs, so a held flag also tells whether the job is still to come.
std::shared_ptr<bool> ClientRoom::afterOnMain(double seconds, std::function<void(ClientRoom&)> body) {
  auto live = std::make_shared<bool>(true);
  std::weak_ptr<Life> weak = life_;
  host_.work->after(std::chrono::duration<double>(seconds), [weak, live, body = std::move(body)] {
    base::MainThread::post([weak, live, body] {
      auto life = weak.lock();
      // The flag is read here and not when the wait ends, so a main-thread caller can still cancel
      // a job that has already been posted.
      if (!*live || !life || !life->room) return;
      *live = false;
      body(*life->room);
    });
  });
  return live;
}

// ---- Start-up and room access ---------------------------------------------------------

std::filesystem::path ClientRoom::rememberedKeysFile() const {
  return options_.rememberedKeysFile.value_or(dataHome() / "Corvel/client-room-remembered.json");
}

// Does nothing for a viewer or when a host already runs, so it may be called again freely. The
// order matters: access and keys go into the options, the callbacks are set, `host_.link` is
// filled in, and only then is the link started on the work queue.
void ClientRoom::startClientRoomHost() {
  if (isViewer() || host_.link) return;
  std::set<base::Uuid> remembered;
  // A setting that is absent or not a list gives an empty set; items that are not UUID strings are
  // skipped.
  if (auto list = settings_.get("clientRoom.remembered"); list && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_string()) continue;
      if (auto id = base::Uuid::parse(item.get<std::string>())) remembered.insert(*id);
    }
  }
  host_.remembered = remembered;
  refreshRememberedViewers();
  // Stored in `host_.access` so that roomAccess() returns this same value from now on without
  // reading the settings again.
  const auto access = host_.access.get() ? *host_.access.get() : roomAccess();
  host_.access.set(access);

  const auto keysFile = rememberedKeysFile();
  // The keys live in a file and the list of remembered viewers in the settings, and a viewer must
  // be in both. With keys for A and B but only A in the settings, the link gets A's key alone.
  auto keys = loadRemembered(keysFile);
  // Only viewers the room still remembers come back in by their key.
  for (auto it = keys.begin(); it != keys.end();) it = remembered.count(it->first) ? std::next(it) : keys.erase(it);

  capture::LinkHost::Options o;
  o.hostName = options_.computerName ? *options_.computerName : platform::computerName().value_or("Corvel");
  o.remembered = keys;
  o.port = 0;
  o.advertise = true;
  o.access = access;
  o.clock = core::monotonicSeconds;
  o.passcodeSpacing = 10;
  o.proofTimeout = 10;
  o.lineWait = 45;
  o.passcodeWindow = 3600;
  o.discovery = options_.discovery;
  o.makePastStreams = options_.makePastStreams;
  auto link = capture::LinkHost::make(std::move(o));
  // The callbacks carry this plain pointer as a tag for onMain. Capturing the shared pointer
  // instead would have the link host own itself through its own callbacks and never be freed.
  const capture::LinkHost* id = link.get();
  std::weak_ptr<Life> weak = life_;
  // The link host's threads: `room` is the main thread's to read.
  const auto hop = [weak, id](std::function<void(ClientRoom&)> body) { onMain(weak, id, std::move(body)); };
  link->onRoster = [hop](const core::Roster& roster) {
    // What the main thread needs is copied out of the roster here, on the link's thread, so the
    // posted job holds values of its own and no reference to the roster.
    const auto pending = roster.pending();
    std::optional<base::Uuid> pendingID;
    if (pending) pendingID = pending->id;
    auto admitted = roster.admitted();
    auto guessing = core::RoomLines::guessing(roster);
    hop([viewers = roster.viewers(), remembered = roster.remembered(), admitted, pendingID, guessing](ClientRoom& r) {
      r.host_.guessingLine.set(guessing);
      r.rosterChanged(viewers, remembered, admitted, pendingID);
    });
  };
  link->onPeople = [hop](const capture::SamePerson& people) {
    hop([people](ClientRoom& r) { r.host_.people = people; });
  };
  link->onJoinRequest = [hop](const core::Viewer& viewer, const std::string& code) {
    hop([viewer, code](ClientRoom& r) { r.host_.joinRequest.set(ClientRoomHost::JoinRequest{viewer, code}); });
  };
  link->onJoinRequestWithdrawn = [hop](const base::Uuid& id) {
    hop([id](ClientRoom& r) {
      // Cleared only if the request on show is from the viewer who withdrew; one from somebody
      // else stays up.
      if (r.host_.joinRequest.get() && r.host_.joinRequest.get()->viewer.id == id) r.host_.joinRequest.set(std::nullopt);
    });
  };
  // Viewers' notes reach the main thread as one job for all that came since
  // the last one ran, however many viewers write at once.
  auto notes = std::make_shared<PendingNotes>();
  link->onNoteRequest = [hop, notes](const capture::NoteAction& action, const core::Viewer& viewer) {
    {
      // `posted` means that a job is already on its way. If three notes arrive before the main
      // thread gets to run, the first posts the job, the other two just join the list, and that
      // one job takes all three.
      std::lock_guard guard(notes->lock);
      notes->waiting.emplace_back(action, viewer);
      if (notes->posted) return;
      notes->posted = true;
    }
    hop([notes](ClientRoom& r) {
      std::vector<std::pair<capture::NoteAction, core::Viewer>> batch;
      {
        // Emptying the list and clearing `posted` happen under one lock, so a note that comes just
        // after posts a new job and is not left waiting. The batch is applied once the lock is
        // released, so link threads can go on adding.
        std::lock_guard guard(notes->lock);
        batch.swap(notes->waiting);
        notes->posted = false;
      }
      r.noteRequests(batch);
    });
  };
  // The name of the changed file is not used: whichever it was, the session list is refreshed
  // after a short delay.
  link->onSessionFileChanged = [hop](const std::string&) { hop([](ClientRoom& r) { r.clientRoomViewerNoteWritten(); }); };
  link->onListenerFailed = [hop](std::error_code error) {
    hop([text = error.message()](ClientRoom& r) { r.model_.setErrorMessage("Corvel-Viewer unavailable: " + text); });
  };
  link->onChat = [hop](const core::ChatMessage& message) {
    hop([message](ClientRoom& r) {
      if (r.chat_) r.chat_->receivedChat(message);
    });
  };
  // Saved on the calling thread. It captures the path and nothing of the room, so it needs no hop.
  link->onRemembered = [keysFile](const capture::RememberedViewers& viewers) { saveRemembered(keysFile, viewers); };
  // What the room cannot send is the operator's to know, never silence.
  link->onUnsendable = [hop](const std::string& text) { hop([text](ClientRoom& r) { r.model_.setErrorMessage(text); }); };

  // Set before the link starts, because onMain drops a job whose link is not the one held here.
  host_.link = link;
  {
    std::lock_guard guard(host_.frameTarget->lock);
    host_.frameTarget->link = link;
  }
  updateChatLink();
  startInternetHost(link, access.room);
  std::optional<std::filesystem::path> root;
  if (auto store = model_.store().get()) root = store->root();
  host_.work->async([weak, link, root, hop] {
    // The root is given before start(), so the link knows its sessions folder by the time it
    // begins. Both run on the work queue with captured copies, away from the model.
    link->setSessionsRoot(root);
    try {
      link->start();
    } catch (const std::exception& e) {
      // A failed start is turned into a message on the main thread; the exception does not leave
      // the queue's job.
      hop([text = std::string(e.what())](ClientRoom& r) { r.model_.setErrorMessage("Corvel-Viewer unavailable: " + text); });
    }
  });
  // Also fills `host_.published`, which clientRoomTick compares against and applyNoteRequest uses
  // to tell which session a viewer means.
  publishClientRoomFull();
  publishClientRoomSessions();
  if (options_.runTimers) {
    // The timer holds a weak Life, so it doesn't keep that alive, and a tick that finds no room
    // does nothing.
    host_.ticker = std::make_unique<base::RepeatingTimer>(std::chrono::milliseconds(500), [weak] {
      if (auto life = weak.lock(); life && life->room) life->room->clientRoomTick();
    });
    host_.ticker->start();
  }
}

// An access already held wins over the settings, so whoever changes the settings must set
// `host_.access` as well. With none held, a missing or invalid room name is replaced by a new one
// and saved, which keeps the join link the same at the next launch.
core::RoomAccess ClientRoom::roomAccess() {
  if (host_.access.get()) return *host_.access.get();
  core::RoomAccess access;
  const auto room = settings_.getString("joinLink.room");
  if (room && core::RoomLink::isValidRoom(*room)) {
    access.room = *room;
  } else {
    access.room = core::RoomLink::newRoom();
    settings_.set("joinLink.room", access.room);
  }
  // The passcode is handed out only while its switch is on; a stored one stays in the settings
  // while it is off.
  if (settings_.getBool("joinLink.passcodeOn").value_or(false)) access.passcode = settings_.getString("joinLink.passcode");
  return access;
}

// Sharing counts as on until the setting has been written.
bool ClientRoom::internetSharing() const { return settings_.getBool("internet.sharing").value_or(true); }

bool ClientRoom::internetJoiningSetUp() const {
  return options_.makeInternetHost || capture::InternetService::fromSettings(settings_).has_value();
}

// Switching off leaves the internet host in place and makes it local only. The relay line goes
// blank, and switching on again rebuilds it from the last configuration received.
void ClientRoom::setInternetSharing(bool on) {
  settings_.set("internet.sharing", on);
  if (host_.internet) host_.internet->setLocalOnly(!on);
  host_.relayLine.set(on && host_.lastIceConfig ? capture::relayLine(*host_.lastIceConfig) : std::nullopt);
}

void ClientRoom::startInternetHost(const std::shared_ptr<capture::LinkHost>& link, const std::string& room) {
  // A maker in the options takes the place of the settings. If either gives null, the room goes on
  // without an internet host.
  auto internet = options_.makeInternetHost ? options_.makeInternetHost(link, room)
                                            : capture::InternetHost::fromSettings(link, room, settings_);
  if (!internet) return;
  const capture::LinkHost* id = link.get();
  std::weak_ptr<Life> weak = life_;
  // The link host's threads: `room` is the main thread's to read.
  const auto hop = [weak, id](std::function<void(ClientRoom&)> body) { onMain(weak, id, std::move(body)); };
  // The local-only state and both callbacks are in place before start(), so nothing is reported to
  // a callback not yet set.
  internet->setLocalOnly(!internetSharing());
  internet->onRelay = [hop](const capture::IceConfig& config) { hop([config](ClientRoom& r) { r.relayChanged(config); }); };
  internet->onReachable = [hop](bool ok) { hop([ok](ClientRoom& r) { r.host_.internetPaused.set(!ok); }); };
  host_.internet = internet;
  internet->start();
}

void ClientRoom::relayChanged(const capture::IceConfig& config) {
  // Kept even while sharing is off, so that setInternetSharing can show the line again without
  // waiting for a new configuration.
  host_.lastIceConfig = std::make_shared<const capture::IceConfig>(config);
  host_.relayLine.set(internetSharing() ? capture::relayLine(config) : std::nullopt);
  // A warning needs both the flag and a figure, since the text is made from the gigabytes used.
  if (!config.warn || !config.usedGB) return;
  // Once a calendar month (UTC), across launches.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char key[64];
  // The month is part of the setting's name, so a new month finds no mark and may warn again.
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: a tm_mon of 2 is written as
  // 03.
  std::snprintf(key, sizeof key, "internet.warned.%04d-%02d", utc.tm_year + 1900, utc.tm_mon + 1);
  if (settings_.getBool(key).value_or(false)) return;
  settings_.set(key, true);
  auto lines = host_.activity.get();
  lines.push_back(capture::relayWarning(*config.usedGB));
  host_.activity.set(std::move(lines));
}

// Switching on uses the stored passcode again and makes one only if there is none. Switching off
// keeps it stored, so off and on again gives viewers the same passcode as before.
void ClientRoom::setPasscodeOn(bool on) {
  const auto room = roomAccess().room;
  std::optional<std::string> passcode;
  if (on) {
    passcode = settings_.getString("joinLink.passcode");
    if (!passcode) passcode = core::RoomLink::newPasscode();
    settings_.set("joinLink.passcode", *passcode);
  }
  settings_.set("joinLink.passcodeOn", on);
  core::RoomAccess access{room, on ? passcode : std::nullopt};
  // Set as well as the settings, because roomAccess() returns the held access first and would go
  // on giving the old one.
  host_.access.set(access);
  if (host_.link) host_.link->setAccess(access);
}

void ClientRoom::newJoinLink() {
  AppPrompts::Alert alert;
  alert.message = "Make a new link? Anyone using the old link is disconnected and it stops working.";
  alert.buttons = {"New Link", "Cancel"};
  alert.warning = true;
  // 0 is the index of "New Link"; any other answer leaves the link as it was.
  if (model_.prompts()->alert(alert) != 0) return;
  // The passcode is carried over, so a new link changes the room and not the passcode.
  const auto passcode = roomAccess().passcode;
  const auto room = core::RoomLink::newRoom();
  settings_.set("joinLink.room", room);
  core::RoomAccess access{room, passcode};
  host_.access.set(access);
  if (host_.link) host_.link->setAccess(access);
  // The old link's room stops answering over the internet too.
  if (host_.internet) host_.internet->setRoom(room);
}

void ClientRoom::copyJoinLink(bool includePasscode) {
  // roomAccess() makes a room if there is none yet, so a link can be copied before the host has
  // started.
  const auto url = core::RoomLink::web(roomAccess(), includePasscode);
  if (options_.copyToPasteboard) options_.copyToPasteboard(url);
  if (options_.showFloatingNote) options_.showFloatingNote("Link copied");
}

// Builds the title from the present state. A connected viewer named Desk 2 sees "Corvel-Viewer
// (Desk 2) — connected to Studio · Over the internet"; without a name the brackets are left out. A
// host sees its shoot folder's name, if a shoot is open.
std::string ClientRoom::windowTitle() const {
  if (isViewer()) {
    std::string title = viewer_.name->empty() ? "Corvel-Viewer" : "Corvel-Viewer (" + viewer_.name.get() + ")";
    const auto& s = viewer_.state.get();
    if (s.kind == capture::LinkClientState::Kind::connected) {
      title += " — connected to " + s.hostName;
      if (viewer_.overInternet.get()) title += " · Over the internet";
    }
    return title;
  }
  if (const auto& shoot = model_.shootFolder().get()) return "Corvel — " + shoot->filename().string();
  return "Corvel";
}

// ---- Roster, join requests, notes -----------------------------------------------------------

void ClientRoom::showRoomStatus(const std::string& text) {
  host_.status.set(text);
  // Cancels the clearing due for the message before. Without this, a message shown at 0 s would
  // wipe at 4 s one shown at 3 s, which should stay until 7 s.
  if (host_.statusClear) *host_.statusClear = false;
  host_.statusClear = afterOnMain(4, [](ClientRoom& r) { r.host_.status.set(std::nullopt); });
}

void ClientRoom::rosterChanged(const std::vector<core::Viewer>& viewers, const std::set<base::Uuid>& remembered,
                               const std::set<base::Uuid>& admitted, const std::optional<base::Uuid>& pending) {
  // Both are copied before the new values are set, since who joined and who left is found by
  // comparing the two.
  const auto previous = host_.viewers.get();
  const auto previousAdmitted = host_.admitted.get();
  host_.viewers.set(viewers);
  if (remembered != host_.remembered) {
    host_.remembered = remembered;
    std::vector<std::string> ids;
    for (const auto& id : remembered) ids.push_back(id.string());
    std::sort(ids.begin(), ids.end());
    // On the main loop, as viewers come and go: the disk must not hold it.
    settings_.setLater("clientRoom.remembered", base::Json(ids));
  }
  noteRememberedViewers(viewers, admitted, previousAdmitted);
  std::vector<const core::Viewer*> joined;
  std::vector<const core::Viewer*> left;
  for (const auto& v : viewers) {
    // Counts as joined only on being admitted; a viewer who is still waiting in the roster is not
    // announced.
    if (admitted.count(v.id) && !previousAdmitted.count(v.id)) joined.push_back(&v);
  }
  for (const auto& v : previous) {
    // Looked up in the previous list, because a viewer who left may be missing from the new one
    // and the name is needed below.
    if (previousAdmitted.count(v.id) && !admitted.count(v.id)) left.push_back(&v);
  }
  host_.admitted.set(admitted);
  // The status holds one line, so a join goes before a departure and the last of several is named.
  // If two join and one leaves at once, the second to join is shown.
  if (!joined.empty()) {
    showRoomStatus(joined.back()->name + " joined Corvel-Viewer");
  } else if (!left.empty()) {
    showRoomStatus(left.back()->name + " left Corvel-Viewer");
  }
  if (const auto& request = host_.joinRequest.get()) {
    // The request on show is over if nobody is waiting or somebody else is. If the same viewer
    // still waits but their details have changed, it is replaced below with its code kept; an
    // unchanged one is not set again.
    if (!pending || *pending != request->viewer.id) {
      host_.joinRequest.set(std::nullopt);
    } else {
      for (const auto& v : viewers) {
        if (v.id != *pending) continue;
        if (!(v == request->viewer)) host_.joinRequest.set(ClientRoomHost::JoinRequest{v, request->code});
        break;
      }
    }
  }
}

void ClientRoom::cancelJoin() {
  const auto request = host_.joinRequest.get();
  if (!request) return;
  // Taken off the screen first; the link host then tells the viewer no.
  host_.joinRequest.set(std::nullopt);
  if (host_.link) host_.link->respondToJoin(request->viewer.id, false);
}

// A note with no author ID belongs to no viewer, and an ID not found in the open session gives
// false. Deleting goes through this test.
bool ClientRoom::ownsNote(const base::Uuid& id, const core::Viewer& viewer) const {
  for (const auto& note : model_.session().get()->notes().get()) {
    if (note.id == id) return note.authorID && *note.authorID == viewer.id;
  }
  return false;
}

void ClientRoom::noteRequest(const capture::NoteAction& action, const core::Viewer& viewer) {
  noteRequests({{action, viewer}});
}

// The open notes are tallied once for the batch, and applyNoteRequest keeps that tally current, so
// the last note of a batch is measured against the room its predecessors have taken.
void ClientRoom::noteRequests(const std::vector<std::pair<capture::NoteAction, core::Viewer>>& batch) {
  OpenNotes open = openNotes();
  bool changed = false;
  // The call stands before `|| changed` on purpose: the other way round, the first success would
  // keep the later notes from being applied.
  for (const auto& [action, viewer] : batch) changed = applyNoteRequest(action, viewer, open) || changed;
  // While recording the autosave writes them within seconds; otherwise they
  // are saved as often, however many come.
  if (changed && model_.phase()->kind != AppModel::Phase::Kind::recording) saveViewerNotes();
}

void ClientRoom::saveViewerNotes() {
  if (host_.notesSave) return;  // one is due: it takes these too
  const double every = capture::LinkHostBudget{}.notesSaveEvery;
  // Waits out what is left of the interval since the last save. For an interval of 5 s and a save
  // 2 s ago that is 3 s; if the last save is longer ago, the result is negative and becomes 0.
  const double wait = std::max(0.0, host_.notesSavedAt + every - core::monotonicSeconds());
  host_.notesSave = afterOnMain(wait, [](ClientRoom& r) {
    // Cleared before saving, so a note that comes later can set up the next save.
    r.host_.notesSave.reset();
    r.host_.notesSavedAt = core::monotonicSeconds();
    r.model_.save();
  });
}

// The viewer is told the reason whatever it is. Only a full room goes on to the notice for the
// host and the log.
void ClientRoom::noteRefused(const capture::NoteAction& action, const core::Viewer& viewer, core::NoteRefusal reason) {
  if (host_.link) host_.link->refuseNote(viewer.id, action.noteID(), reason, action.folder());
  if (reason != core::NoteRefusal::roomFull) return;
  // Full until a note like this one fits again.
  const std::size_t cost = capture::noteCharge(action.sentBytes, noteText(action), viewer.name);
  // Holds the smallest note refused while the notice is up. After refusals of 900 and then 400
  // bytes it is 400, so the notice goes once 400 bytes fit. With no notice showing it starts
  // afresh from this note.
  host_.notesFullFor = host_.notesFullLine.get() ? std::min(host_.notesFullFor, cost) : cost;
  host_.notesFullLine.set(std::string(core::RoomLines::notesFullText));
  // Forgets the last note count, so the next refreshNotesFull does a real tally and not the quick
  // way out.
  host_.notesFullSeen.reset();
  // One log line a second at most, with how many more: a full room turns
  // away every seat's notes, several a second.
  const double now = core::monotonicSeconds();
  // Refusals inside the second are counted and not logged. If 7 are held back, the next line to be
  // written ends with "(and 7 more since the last line)" and the count starts again from 0.
  if (now - host_.roomFullLoggedAt < 1) {
    ++host_.roomFullHeldBack;
    return;
  }
  std::string line = "a note from " + viewer.name + " was not taken: the session holds as many viewers' notes as the room may";
  if (host_.roomFullHeldBack > 0) line += " (and " + std::to_string(host_.roomFullHeldBack) + " more since the last line)";
  base::log::warning("client-room", line);
  host_.roomFullLoggedAt = now;
  host_.roomFullHeldBack = 0;
}

// The view points into `action`, so it must not outlive it. An action that is neither an add nor
// an edit has no text and gives an empty view.
std::string_view ClientRoom::noteText(const capture::NoteAction& action) {
  if (const auto* add = std::get_if<capture::NoteAction::Add>(&action.value)) return add->request.text;
  if (const auto* edit = std::get_if<capture::NoteAction::Edit>(&action.value)) return edit->request.text;
  return {};
}

// Runs on each tick, so it leaves early when no notice is up and otherwise looks for a cheap sign
// of change before it tallies all the notes.
void ClientRoom::refreshNotesFull() {
  if (!host_.notesFullLine.get()) return;
  const auto session = model_.session().get();
  if (!session) {
    host_.notesFullLine.set(std::nullopt);
    return;
  }
  // The session's address serves only to tell one session from another; it is compared and not
  // followed.
  const std::pair<const void*, std::size_t> seen(session.get(), session ? session->notes()->size() : 0);
  // Room comes back only with fewer notes (or another session); a note
  // edited shorter waits for the next of those.
  if (host_.notesFullSeen && host_.notesFullSeen->first == seen.first && host_.notesFullSeen->second <= seen.second) {
    host_.notesFullSeen = seen;
    return;
  }
  host_.notesFullSeen = seen;
  const auto open = openNotes();
  const capture::LinkHostBudget budget;
  // Both limits must have space: the bytes for the smallest refused note, and at least one more
  // note, hence the strict comparison on the count.
  if (open.room.all().bytes + host_.notesFullFor <= budget.roomNoteBytes && open.room.all().notes < budget.roomNotes) {
    host_.notesFullLine.set(std::nullopt);
  }
}

// The viewers who are both in the roster and admitted, in roster order. One who is still waiting
// doesn't count as present when notes are shared out.
std::vector<base::Uuid> ClientRoom::presentViewers() const {
  const auto& admitted = host_.admitted.get();
  std::vector<base::Uuid> out;
  for (const auto& v : host_.viewers.get()) {
    if (admitted.contains(v.id)) out.push_back(v.id);
  }
  return out;
}

// Tallies the open session's notes by author for the limits. A note without an author ID is
// charged to nobody, but its ID is still collected, so an add that repeats it is recognised.
ClientRoom::OpenNotes ClientRoom::openNotes() {
  OpenNotes open;
  open.room = capture::RoomNotes(host_.people);
  const auto& notes = model_.session().get()->notes().get();
  open.ids.reserve(notes.size());
  for (const auto& note : notes) {
    open.ids.insert(note.id);
    if (note.authorID) open.room.add(*note.authorID, noteCharge(note));
  }
  // Costs of notes no longer there go once they outnumber the notes.
  if (host_.noteCosts.size() > 2 * notes.size() + 64) {
    std::erase_if(host_.noteCosts, [&](const auto& entry) { return !open.ids.contains(entry.first); });
  }
  return open;
}

// Keeps each note's cost and works it out again only when none is held yet or when the text and
// author together have changed in length. The bytes the viewer sent stay in the entry and go into
// the new figure.
std::size_t ClientRoom::noteCharge(const core::Note& note) {
  // Static, so the reference below stays valid for a note without an author.
  static const std::string none;
  const std::string& author = note.author ? *note.author : none;
  const std::size_t size = note.text.size() + author.size();
  auto& cost = host_.noteCosts[note.id];
  if (cost.held == 0 || cost.sizeWas != size) {
    cost.sizeWas = size;
    cost.held = capture::noteCharge(cost.sent, note.text, author);
  }
  return cost.held;
}

// Finds the session that is meant, then whether it takes notes, then applies the action. Returns
// true only if the open session was changed, which makes the caller save it; a note for another
// session returns false, as the files queue writes that one. `open` is updated with each change
// for the rest of the batch.
bool ClientRoom::applyNoteRequest(const capture::NoteAction& action, const core::Viewer& viewer, OpenNotes& open) {
  const auto& folder = model_.folder().get();
  const std::string openFolder = folder ? folder->filename().string() : std::string();
  const std::string lost = "A note from " + viewer.name + " couldn't be added: its session isn't open anymore.";
  // A note for "the live session" means the session the viewer was last
  // sent, which may no longer be the one open here: it goes to its own
  // session, never to the one on screen. A viewer writes live notes only
  // while its live session has a folder, so when the viewers were last sent
  // an empty session (a new one, not yet recording) the note belongs to the
  // last live session that had one.
  std::optional<std::string> meant = action.folder();
  if (!meant && host_.published) {
    meant = host_.published->folder.empty() ? host_.lastLiveFolder : std::optional(host_.published->folder);
  }
  // Neither the viewer nor the room can name a session, so the note has nowhere to go.
  if (!meant && !folder) {
    showRoomStatus(lost);
    return false;
  }
  if (meant && *meant != openFolder) {
    const auto root = model_.store().get() ? std::optional(model_.store().get()->root()) : std::nullopt;
    const auto file = root ? capture::FileTransfer::servedFile(*root, *meant, core::SessionStore::sessionFile)
                           : std::nullopt;
    // Without a store, a served session file or a folder name there is nothing to write to.
    if (!file || meant->empty()) {
      showRoomStatus(lost);
      return false;
    }
    std::weak_ptr<Life> weak = life_;
    capture::FileTransfer::sessionFilesQueue().async(
        [weak, action, viewer, sessionFolder = file->parent_path(), present = presentViewers(), people = host_.people] {
          const auto outcome =
              capture::FileTransfer::applyNote(action, viewer, sessionFolder, present, capture::LinkHostBudget{}, people);
          // Goes through the Life alone and not through onMain, so the outcome still counts if the
          // link host has changed in the meantime.
          base::MainThread::post([weak, outcome, action, viewer] {
            auto life = weak.lock();
            if (!life || !life->room) return;
            if (outcome.saved) {
              life->room->clientRoomViewerNoteWritten();
            } else if (outcome.refusal) {
              life->room->noteRefused(action, viewer, *outcome.refusal);
            } else {
              life->room->showRoomStatus("A note from " + viewer.name + " couldn't be added: its session isn't open anymore.");
            }
          });
        });
    return false;
  }
  // Meant for the open session while it takes no notes: not kept, and the
  // host hears so rather than losing it without a word.
  if (!model_.canEditDuringSession()) {
    showRoomStatus(lost);
    return false;
  }
  auto& session = *model_.session().get();
  const capture::LinkHostBudget budget;
  if (const auto* add = std::get_if<capture::NoteAction::Add>(&action.value)) {
    // An ID already in the session, or added earlier in this batch, is dropped quietly, so a
    // request that arrives twice makes one note.
    if (open.ids.contains(add->request.id)) return false;
    const auto text = trimmed(add->request.text);
    if (text.empty()) return false;
    const std::size_t cost = capture::noteCharge(action.sentBytes, text, viewer.name);
    // Asked before the session is touched, with the full cost and one more note; a refused note
    // leaves no trace in the session or the tally.
    if (const auto refusal = open.room.refusal(viewer.id, cost, 1, presentViewers(), budget)) {
      noteRefused(action, viewer, *refusal);
      return false;
    }
    // A negative anchor becomes 0, the start of the session. NaN fails the comparison too and ends
    // up there as well.
    const double anchor = add->request.anchorTime >= 0 ? add->request.anchorTime : 0;
    const auto note = session.addNote(text, anchor, viewer.name, viewer.id, add->request.id);
    // Stored under the trimmed text's length, so the next noteCharge finds the same size and uses
    // this cost again.
    host_.noteCosts[note.id] = {action.sentBytes, text.size() + viewer.name.size(), cost};
    open.ids.insert(note.id);
    open.room.add(viewer.id, cost);
    if (const auto kind = core::Citation::kindForNote(text)) model_.lookUp(*kind, note);
    return true;
  }
  if (const auto* edit = std::get_if<capture::NoteAction::Edit>(&action.value)) {
    const auto& notes = session.notes().get();
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const core::Note& n) { return n.id == edit->request.id; });
    // A viewer may edit only notes that carry their own ID. A note since deleted, or one by
    // somebody else, is left alone without a message.
    if (it == notes.end() || !it->authorID || *it->authorID != viewer.id) return false;
    // The author and the old cost are taken before editNote, since the iterator may not hold once
    // the session has changed.
    const std::string author = it->author.value_or("");
    const std::size_t was = noteCharge(*it);
    const std::size_t now = capture::noteCharge(action.sentBytes, edit->request.text, author);
    // Only growth needs space. From 300 to 450 bytes asks for 150 more and no extra note; an edit
    // that gets shorter goes through even in a full room.
    if (now > was) {
      if (const auto refusal = open.room.refusal(viewer.id, now - was, 0, presentViewers(), budget)) {
        noteRefused(action, viewer, *refusal);
        return false;
      }
    }
    open.room.change(viewer.id, was, now);
    session.editNote(edit->request.id, edit->request.text);
    host_.noteCosts[edit->request.id] = {action.sentBytes, edit->request.text.size() + author.size(), now};
    return true;
  }
  if (const auto* del = std::get_if<capture::NoteAction::Delete>(&action.value)) {
    if (!ownsNote(del->id, viewer)) return false;
    for (const auto& note : session.notes().get()) {
      // The charge comes off while the note still exists, because noteCharge reads its text and
      // author.
      if (note.id == del->id) open.room.remove(viewer.id, noteCharge(note));
    }
    session.deleteNote(del->id);
    // Lets a later add in the same batch use this ID again.
    open.ids.erase(del->id);
    return true;
  }
  return false;
}

void ClientRoom::clientRoomViewerNoteWritten() {
  if (!host_.link) return;
  // Each call cancels the refresh that is due and starts a new wait of one second, so notes at 0,
  // 0.5 and 0.9 s lead to a single refresh at about 1.9 s.
  if (host_.sessionsRefresh) *host_.sessionsRefresh = false;
  host_.sessionsRefresh = afterOnMain(1, [](ClientRoom& r) { r.clientRoomFilesChanged(); });
}

void ClientRoom::postChat(const std::string& text) {
  if (host_.link) host_.link->postChat(text);
}

// ---- The chat ----------------------------------------------------------------------------------

void ClientRoom::attachChat(ChatRoom* chat) {
  // A chat being replaced loses its link and its right to send before the new one is attached. The
  // room keeps a plain pointer, so a chat has to be detached before it is destroyed.
  if (chat_ && chat_ != chat) {
    chat_->setLink(nullptr);
    chat_->setCanChat(false);
  }
  chat_ = chat;
  updateChatLink();
}

void ClientRoom::detachChat(ChatRoom* chat) {
  // Acts only if this chat is still the attached one, so a late call from a replaced chat can't
  // cut off its successor.
  if (chat_ == chat) attachChat(nullptr);
}

// Gives the chat a link that suits the role: the viewer's client link or the link host. Call it
// again whenever the chat, the link or the connection changes.
void ClientRoom::updateChatLink() {
  if (!chat_) {
    chatLink_.reset();
    return;
  }
  std::unique_ptr<ChatLink> link;
  bool canChat = false;
  if (isViewer()) {
    if (viewer_.link) link = std::make_unique<LinkClientChat>(viewer_.link);
    // A viewer may hold a link before it is connected, and can send only once it is; a host can
    // send as soon as it has a link.
    canChat = viewer_.link && viewer_.state->kind == capture::LinkClientState::Kind::connected;
  } else if (host_.link) {
    link = std::make_unique<LinkHostChat>(host_.link);
    canChat = true;
  }
  // The chat lets go of the old link before it goes.
  chat_->setLink(link.get());
  chatLink_ = std::move(link);
  chat_->setCanChat(canChat);
}

// ---- Publishing ------------------------------------------------------------------------------

ClientRoomHost::PublishedFields ClientRoom::clientRoomFields() const {
  ClientRoomHost::PublishedFields f;
  if (const auto& folder = model_.folder().get()) f.folder = folder->filename().string();
  const auto& s = *model_.session().get();
  f.title = s.title().get();
  f.isCompleted = s.isCompleted().get();
  f.usesMics = s.usesMics().get();
  f.videoOffset = s.videoOffset().get();
  f.timecode = s.timecode().get();
  f.videoTiles = s.videoTiles().get();
  return f;
}

// Each tick sends the least that will do: nothing, a difference, or the whole session. The panel
// and the notes notice are refreshed first, since they don't depend on a link.
void ClientRoom::clientRoomTick() {
  updateViewerPanel();
  refreshNotesFull();
  if (!host_.link) return;
  const auto fields = clientRoomFields();
  if (!host_.published) {
    publishClientRoomFull();
    return;
  }
  if (fields == *host_.published) {
    // A value changed and then put back needs no full publish, so the wait is dropped.
    host_.settling.reset();
  } else if (fields.folder != host_.published->folder || fields.isCompleted != host_.published->isCompleted) {
    publishClientRoomFull();
    return;
  } else {
    const double now = core::monotonicSeconds();
    // The clock restarts whenever the fields change again. A title typed at 0, 0.5 and 1 s is
    // published in full at about 2.5 s, and not at every letter; until then, differences still go
    // out below.
    if (!host_.settling || host_.settling->first != fields) host_.settling = std::make_pair(fields, now);
    if (now - host_.settling->second >= 1.5) {
      publishClientRoomFull();
      return;
    }
  }
  if (auto update = host_.differ.update(*model_.session().get(), stripLooks())) host_.link->publish(std::move(*update));
}

void ClientRoom::publishClientRoomFull() {
  if (!host_.link) return;
  const auto fields = clientRoomFields();
  // Records what the viewers were last sent. `lastLiveFolder` changes only for a session with a
  // folder, so it still names the last one after an empty session has been published.
  host_.published = fields;
  if (!fields.folder.empty()) host_.lastLiveFolder = fields.folder;
  host_.settling.reset();
  const auto& session = *model_.session().get();
  const auto data = session.snapshot();
  host_.link->publish(host_.differ.full(data, fields.folder, stripLooks(), session.notesMark()));
}

// Called on every tick that gets as far as the difference, so the photos come from the cache in
// clientRoomPhoto and are not read and shrunk each time.
std::vector<core::StripLook> ClientRoom::stripLooks() {
  std::vector<core::StripLook> looks;
  for (const auto& strip : model_.strips().get()) {
    std::optional<core::Bytes> photo;
    if (strip.photo) photo = clientRoomPhoto(*strip.photo);
    looks.emplace_back(strip.label, strip.colorIndex ? std::optional<std::int64_t>(*strip.colorIndex) : std::nullopt,
                       std::move(photo), strip.videoRegion, strip.panelCrop);
  }
  return looks;
}

std::optional<std::filesystem::path> ClientRoom::clientRoomPhotoFile(const std::string& name) const {
  const auto folder = options_.photosFolder.value_or(dataHome() / "Corvel/Photos");
  return folder / name;
}

std::optional<core::Bytes> ClientRoom::clientRoomPhoto(const std::string& name) {
  if (auto it = host_.photos.find(name); it != host_.photos.end()) return it->second;
  std::optional<core::Bytes> data;
  if (auto file = clientRoomPhotoFile(name)) {
    try {
      // 256 pixels on the longer side; quantiser 8 is about quality 0.7.
      const auto jpeg = PhotoFiles::smallJPEG(*file, 256, 8);
      data = core::Bytes(jpeg.begin(), jpeg.end());
    } catch (const std::exception&) {
      data.reset();
    }
  }
  // A failure is kept as well, as an empty value, so a photo that can't be read is not tried again
  // on every tick.
  host_.photos[name] = data;
  return data;
}

void ClientRoom::publishClientRoomSessions() {
  if (!host_.link) return;
  auto store = model_.store().get();
  if (!store) return;
  const auto& shoot = model_.shootFolder().get();
  std::optional<std::string> shootName;
  if (shoot) shootName = shoot->filename().string();
  std::optional<base::Date> today;
  // The day is passed only when no shoot is open; with a shoot, its name goes along instead.
  if (!shoot) today = base::Date::now();
  std::optional<std::filesystem::path> recording;
  const auto kind = model_.phase()->kind;
  // An interrupted recording still counts as running here, so its folder is handed over just the
  // same.
  if (kind == AppModel::Phase::Kind::recording || kind == AppModel::Phase::Kind::interrupted) recording = model_.folder().get();
  // The listing reads the disk, so it runs on the work queue with its own handles on the link and
  // the store.
  host_.work->async([link = host_.link, store, today, recording, shootName] {
    link->publish(capture::FileTransfer::entries(*store, today, recording), shootName);
  });
}

void ClientRoom::clientRoomFilesChanged() {
  // This call does the refresh that was waiting, so the delayed one is cancelled to avoid a second
  // listing.
  if (host_.sessionsRefresh) *host_.sessionsRefresh = false;
  host_.sessionsRefresh.reset();
  publishClientRoomSessions();
}

void ClientRoom::clientRoomSessionSaved() {
  if (!host_.link) return;
  const auto kind = model_.phase()->kind;
  // While a recording runs or is interrupted, saves are not announced to viewers.
  if (kind == AppModel::Phase::Kind::recording || kind == AppModel::Phase::Kind::interrupted) return;
  if (const auto& folder = model_.folder().get()) host_.link->sessionFileChanged(folder->filename().string());
  if (host_.sessionsRefresh) *host_.sessionsRefresh = false;
  host_.sessionsRefresh = afterOnMain(1, [](ClientRoom& r) {
    // Looked at again because a recording may have begun in the second since the save.
    const auto k = r.model_.phase()->kind;
    if (k == AppModel::Phase::Kind::recording || k == AppModel::Phase::Kind::interrupted) return;
    r.clientRoomFilesChanged();
  });
}

void ClientRoom::clientRoomSessionComplete(const std::filesystem::path& folder) {
  if (!host_.link) return;
  // The list is queued ahead of the completion notice, so the link host is given the new session's
  // entry first.
  publishClientRoomSessions();
  host_.work->async([link = host_.link, name = folder.filename().string()] { link->sessionComplete(name); });
}

void ClientRoom::clientRoomShootChanged() {
  if (!host_.link) return;
  std::optional<std::filesystem::path> root;
  if (auto store = model_.store().get()) root = store->root();
  // Queued before the session list below, so the link has the new root when that list arrives.
  // With no store the root is empty.
  host_.work->async([link = host_.link, root] { link->setSessionsRoot(root); });
  publishClientRoomFull();
  publishClientRoomSessions();
}

// ---- Live picture and sound -------------------------------------------------------------------

void ClientRoom::updateViewerPanel() {
  std::optional<ClientRoomHost::FrameTarget::Panel> panel;
  // The panel counts only while it shows the live picture. Showing anything else, or with no
  // panel, the cut is cleared and viewers get the whole frame.
  if (const auto p = model_.panelVideo(); p && p->hub == &model_.video().liveHub()) {
    panel = ClientRoomHost::FrameTarget::Panel{p->region, p->crop};
  }
  // Locked only for the assignment: the model is read beforehand, so the capture thread is not
  // kept waiting for it.
  std::lock_guard guard(host_.frameTarget->lock);
  host_.frameTarget->panel = panel;
}

void ClientRoom::pushLiveAudio(std::span<const float> samples, double sampleRate, double host) {
  // Goes through the same hook the model uses, so there is one path for sound; once that hook has
  // been cleared this does nothing.
  if (model_.companions().pushLiveAudio) model_.companions().pushLiveAudio(samples, sampleRate, host);
}

}  // namespace corvel::app
