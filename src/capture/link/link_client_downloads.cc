// LinkClient: downloads of past sessions into the cache (one file at a time,
// resumed from the bytes already held, checked against the host's listing)
// and the viewer's end of past-session streams.
#include <cstdio>

#include "src/capture/link/link_client.h"

namespace corvel::capture {

using M = core::LinkMessage;
namespace fs = std::filesystem;

// One queued download, shared by the client's list, its queued steps and, weakly, its ticket. An
// unset `folder` means begin has not run yet. After that the front of `remaining` is the file in
// transfer, `handle` is its open partial file and `offset` the bytes of it already held, while
// `completeBytes` counts finished files only.
struct LinkClient::Download {
  core::SessionEntry entry;
  std::shared_ptr<SessionCache> cache;
  std::function<void(int)> progress;
  DownloadDone done;
  bool isFinished = false;
  std::optional<fs::path> folder;
  std::vector<core::FileInfo> remaining;
  std::int64_t completeBytes = 0;
  std::int64_t totalBytes = 0;
  std::FILE* handle = nullptr;
  std::int64_t offset = 0;
  // True from the request for the front file until its last chunk, a stall, a pause or the end of
  // the download. Chunks that arrive while it is false are dropped.
  bool requested = false;
  Task watchdog;
  bool retried = false;
  std::int64_t percent = -1;

  ~Download() {
    if (handle) std::fclose(handle);
  }
  // The files this viewer takes: only the served names ever reach the disk.
  std::vector<core::FileInfo> cacheable() const {
    std::vector<core::FileInfo> out;
    for (const auto& f : entry.files) {
      if (SessionCache::isCacheable(f.name)) out.push_back(f);
    }
    return out;
  }
};

// Posts the cancellation to the client's queue, where the download's state lives. Both pointers
// are weak, so a ticket outliving the client or the download does nothing, and finish ignores a
// repeated cancel.
void LinkClient::DownloadTicket::cancel() const {
  auto client = client_.lock();
  if (!client) return;
  std::weak_ptr<Download> weak = download_;
  client->async([weak](LinkClient& self) {
    if (auto d = weak.lock()) self.finish(d, std::nullopt, std::make_exception_ptr(DownloadCancelled()));
  });
}

LinkClient::DownloadTicket LinkClient::download(core::SessionEntry entry, std::shared_ptr<SessionCache> cache,
                                                std::function<void(int)> progress, DownloadDone done) {
  auto d = std::make_shared<Download>();
  d->entry = std::move(entry);
  d->cache = std::move(cache);
  d->progress = std::move(progress);
  d->done = std::move(done);
  DownloadTicket ticket;
  ticket.client_ = weak_from_this();
  ticket.download_ = d;
  async([d](LinkClient& self) { self.startDownload(d); });
  return ticket;
}

// Needs an endpoint but not a live connection: a download queued during a reconnect stays in the
// list until a later fetchNext finds the client connected.
void LinkClient::startDownload(const std::shared_ptr<Download>& d) {
  if (d->isFinished) return;
  if (internetRoom_) {
    finish(d, std::nullopt, std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::overInternet)));
    return;
  }
  if (!endpoint_) {
    finish(d, std::nullopt, std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::notConnected)));
    return;
  }
  if (!cache_ || cache_ != d->cache) {
    cache_ = d->cache;
    if (hostShoot_) cache_->use(*hostShoot_);
  }
  downloads_.push_back(d);
  fetchNext();
}

// Splits the listing into files the cache already holds and files to fetch. With files of 100, 300
// and 600 bytes and the 300 one current, the total is 1000, `remaining` holds 700 and
// `completeBytes` starts at 300, so progress begins at 30 percent or more.
void LinkClient::begin(Download& d) {
  d.folder = d.cache->folder(d.entry);
  d.totalBytes = 0;
  d.remaining.clear();
  for (const auto& file : d.cacheable()) {
    d.totalBytes += file.size;
    if (!d.cache->isCurrent(file, *d.folder)) d.remaining.push_back(file);
  }
  d.completeBytes = d.totalBytes;
  for (const auto& file : d.remaining) d.completeBytes -= file.size;
}

// Drives the head of the list as far as it goes without the host: opens the partial file, then
// either asks for the missing bytes and returns, or completes the file and moves to the next. It
// is called again after each finished file, stall or removed head, and does nothing while a
// request is outstanding.
void LinkClient::fetchNext() {
  if (downloads_.empty()) return;
  auto d = downloads_.front();
  if (d->requested) return;
  if (!d->folder) begin(*d);
  while (!d->remaining.empty()) {
    // A copy, because the erase further down removes this element and its size is still needed
    // afterwards.
    const core::FileInfo file = d->remaining.front();
    if (!d->handle) {
      try {
        d->offset = d->cache->prepare(file, *d->folder);
      } catch (...) {
        finish(d, std::nullopt, std::current_exception());
        return;
      }
      // Append mode puts new bytes after those already held, so the offset from prepare has to
      // match the partial file's length. The size check after closing catches a difference.
      d->handle = std::fopen(SessionCache::partialPath(file, *d->folder).c_str(), "ab");
      if (!d->handle) {
        finish(d, std::nullopt,
               std::make_exception_ptr(fs::filesystem_error("cannot open the partial file",
                                                            SessionCache::partialPath(file, *d->folder),
                                                            std::error_code(errno, std::generic_category()))));
        return;
      }
    }
    report(*d);
    // A file whose bytes are all held, or an empty one, skips the request and is completed at
    // once. Without a connection the handle and offset stay as they are, ready for the next call.
    if (d->offset < file.size) {
      if (isConnected()) {
        d->requested = true;
        sendMessage(M{M::File{d->entry.folder, file.name, d->offset}});
        watchStall(d);
      }
      return;
    }
    // Closing flushes the buffered writes, so the size on disk is measured only afterwards, and a
    // failed close counts as a failed file.
    const int closed = std::fclose(d->handle);
    d->handle = nullptr;
    std::error_code size;
    const auto held = fs::file_size(SessionCache::partialPath(file, *d->folder), size);
    if (closed != 0 || size || static_cast<std::int64_t>(held) != file.size) {
      // What was written is not what the host listed: nothing of it is kept.
      d->cache->discard(file, *d->folder);
      finish(d, std::nullopt, std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::changedOnHost)));
      return;
    }
    try {
      d->cache->complete(file, *d->folder);
    } catch (...) {
      finish(d, std::nullopt, std::current_exception());
      return;
    }
    d->remaining.erase(d->remaining.begin());
    d->completeBytes += file.size;
    d->offset = 0;
  }
  finish(d, d->folder, nullptr);
}

void LinkClient::chunk(const core::Chunk& c) {
  if (downloads_.empty()) return;
  auto d = downloads_.front();
  if (!d->requested || d->remaining.empty() || !d->handle) return;
  const core::FileInfo& file = d->remaining.front();
  // Only the exact next piece is taken. After a repeated request the same bytes may come twice,
  // and the second copy no longer matches the offset.
  if (c.folder != d->entry.folder || c.name != file.name || c.offset != d->offset) return;
  const auto count = static_cast<std::int64_t>(c.bytes.size());
  // With a listed size of 1000 and 900 bytes held, a chunk of 200 would reach 1100 and ends the
  // download, as does a different total.
  if (c.total != file.size || d->offset + count > file.size) {
    // The host's file is no longer the listed one: its bytes are not kept.
    std::fclose(d->handle);
    d->handle = nullptr;
    d->cache->discard(file, *d->folder);
    finish(d, std::nullopt, std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::changedOnHost)));
    return;
  }
  if (count > 0 && std::fwrite(c.bytes.data(), 1, c.bytes.size(), d->handle) != c.bytes.size()) {
    finish(d, std::nullopt,
           std::make_exception_ptr(fs::filesystem_error("cannot write the partial file",
                                                        SessionCache::partialPath(file, *d->folder),
                                                        std::error_code(errno, std::generic_category()))));
    return;
  }
  d->offset += count;
  d->retried = false;
  report(*d);
  if (d->offset < c.total) {
    watchStall(d);
  } else {
    cancel(d->watchdog);
    d->requested = false;
    fetchNext();
  }
}

// Restarts the timer for the front file. The first silent period repeats the request from the
// current offset; a second one with no accepted chunk between ends the download. At the default of
// 15 seconds that is about 30 seconds of silence.
void LinkClient::watchStall(const std::shared_ptr<Download>& d) {
  cancel(d->watchdog);
  std::weak_ptr<Download> weak = d;
  d->watchdog = after(stallTimeout, [weak](LinkClient& self) {
    auto d = weak.lock();
    if (!d || d->isFinished || !d->requested || !self.isConnected()) return;
    if (d->retried) {
      self.finish(d, std::nullopt,
                  std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::changedOnHost)));
      return;
    }
    d->retried = true;
    d->requested = false;
    self.fetchNext();
  });
}

// Reports whole percents, rounded down, and only when they change: 995 of 1000 bytes gives 99. The
// 100 can come before the last file is checked and moved into place, so only `done` tells that the
// download succeeded.
void LinkClient::report(Download& d) {
  const std::int64_t doneBytes = d.completeBytes + d.offset;
  const std::int64_t percent =
      d.totalBytes == 0 ? 100 : std::min<std::int64_t>(100, doneBytes * 100 / d.totalBytes);
  if (percent == d.percent) return;
  d.percent = percent;
  if (d.progress) d.progress(static_cast<int>(percent));
}

// The single way out for every download; the flag makes `done` run at most once. It leaves the
// partial file on disk, so callers that must not keep the bytes discard them first.
void LinkClient::finish(const std::shared_ptr<Download>& d, std::optional<fs::path> folder, std::exception_ptr error) {
  if (d->isFinished) return;
  d->isFinished = true;
  cancel(d->watchdog);
  if (d->handle) std::fclose(d->handle);
  d->handle = nullptr;
  // Read before the erase, since only the head can have a request to stop and only its removal
  // lets the next download start.
  const bool wasHead = !downloads_.empty() && downloads_.front() == d;
  downloads_.erase(std::remove(downloads_.begin(), downloads_.end(), d), downloads_.end());
  if (error) {
    if (wasHead && d->requested && !d->remaining.empty()) {
      // Asking for the file at its end stops the host's stream of it.
      const auto& file = d->remaining.front();
      sendMessage(M{M::File{d->entry.folder, file.name, file.size}});
    }
  } else {
    report(*d);
  }
  d->requested = false;
  if (auto done = std::move(d->done)) done(error ? std::nullopt : folder, error);
  if (wasHead) fetchNext();
}

void LinkClient::endDownloads(std::exception_ptr error) {
  auto all = downloads_;
  // Back to front, so the head goes last. In the other order, finishing the head would start the
  // next download just before it is ended too.
  for (auto it = all.rbegin(); it != all.rend(); ++it) finish(*it, std::nullopt, error);
}

void LinkClient::cancelDownloads() {
  async([](LinkClient& self) { self.endDownloads(std::make_exception_ptr(DownloadCancelled())); });
}

// Keeps the list, open handles and offsets, so a later fetchNext asks for each file from where it
// stopped.
void LinkClient::pauseDownloads() {
  for (auto& d : downloads_) {
    d->requested = false;
    cancel(d->watchdog);
  }
}

void LinkClient::checkDownloads(const std::vector<core::SessionEntry>& entries) {
  auto all = downloads_;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const auto& d = *it;
    // A started download is checked only for the files it still needs; a change to one already
    // completed does not end it.
    const std::vector<core::FileInfo> files = d->folder ? d->remaining : d->cacheable();
    const core::SessionEntry* listed = nullptr;
    for (const auto& e : entries) {
      if (e.folder == d->entry.folder) {
        listed = &e;
        break;
      }
    }
    bool same = listed != nullptr;
    for (const auto& file : files) {
      if (!same) break;
      // Times less than a millisecond apart count as equal: a difference of 0.0004 s passes, 0.002
      // s ends the download.
      same = std::any_of(listed->files.begin(), listed->files.end(), [&](const core::FileInfo& f) {
        return f.name == file.name && f.size == file.size &&
               std::abs(f.modified.sinceReferenceDate - file.modified.sinceReferenceDate) < 0.001;
      });
    }
    if (!same) {
      finish(d, std::nullopt, std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::changedOnHost)));
    }
  }
}

bool LinkClient::canStreamPast() {
  return queue_.sync([this] { return hostStreamsPast_; });
}

bool LinkClient::openPast(std::string folder) {
  return queue_.sync([&] {
    if (!isConnected() || !hostStreamsPast_) return false;
    resetPast();
    // Set after resetPast, which puts the floor back to 0. If the last request sent was 7, the
    // floor becomes 8 and late sound of the previous stream is dropped.
    audioFloor_ = static_cast<std::uint32_t>(playRequests_.lastSent() + 1);
    pastFolder_ = folder;
    watching_ = folder;
    sendMessage(M{M::Watch{folder}});
    sendMessage(M{M::PlayOpen{folder, core::PastAudioFormat::opus}});
    return true;
  });
}

void LinkClient::controlPast(std::optional<double> position, bool playing, double rate) {
  async([position, playing, rate](LinkClient& self) {
    if (!self.pastFolder_ || !self.isConnected()) return;
    const double t = self.now();
    // The playhead learns of every request, even one that is held back and sent later by the
    // timer.
    self.playhead_.asked(position, playing, rate, t);
    if (auto control = self.playRequests_.want(position, playing, rate, t)) {
      cancel(self.trailingControl_);
      self.sendMessage(M{*control});
    } else if (!self.trailingControl_) {
      self.scheduleTrailingControl();
    }
  });
}

void LinkClient::scheduleTrailingControl() {
  const auto due = playRequests_.due();
  if (!due) return;
  trailingControl_ = after(std::max(0.0, *due - now()), [](LinkClient& self) {
    // Cleared first, so that a new timer can be armed here or by controlPast.
    self.trailingControl_.reset();
    if (!self.pastFolder_ || !self.isConnected()) return;
    if (auto control = self.playRequests_.flush(self.now())) {
      self.sendMessage(M{*control});
    } else {
      self.scheduleTrailingControl();
    }
  });
}

void LinkClient::closePast() {
  async([](LinkClient& self) {
    if (!self.pastFolder_) return;
    if (self.isConnected()) self.sendMessage(M{M::PlayClose{}});
    self.resetPast();
  });
}

void LinkClient::resetPast() {
  pastFolder_.reset();
  cancel(trailingControl_);
  playRequests_.reset();
  pastDecoder_ = makePastDecoder ? makePastDecoder() : nullptr;
  audioFloor_ = 0;
  audioGeneration_.reset();
  playhead_ = core::PastPlayhead{};
}

void LinkClient::handlePast(const M& message) {
  if (const auto* stopped = std::get_if<M::PlayStopped>(&message.value)) {
    // With no past session open the folder is none, which equals no name, so late messages of a
    // closed stream are ignored.
    if (stopped->folder != pastFolder_) return;
    const std::string folder = stopped->folder;
    resetPast();
    onPlayStopped(folder, stopped->reason);
  } else if (const auto* state = std::get_if<core::PlayState>(&message.value)) {
    if (state->folder != pastFolder_ || !playRequests_.accepts(*state)) return;
    // Sound of generations before this state's id is dropped from here on; the floor is only ever
    // raised here.
    audioFloor_ = std::max(audioFloor_, static_cast<std::uint32_t>(state->id));
    playhead_.received(*state, now());
    onPlayState(*state);
  } else if (const auto* past = std::get_if<M::PastSession>(&message.value)) {
    if (past->full.folder != pastFolder_) return;
    onPastSession(past->full);
  }
}

void LinkClient::receivedPlaybackAudio(core::Bytes data) {
  async([data = std::move(data)](LinkClient& self) {
    if (!self.pastFolder_) return;
    const auto frame = core::PastAudioFrame::decode(data);
    if (!frame || frame->generation < self.audioFloor_) return;
    if (self.playhead_.isStale(frame->generation, frame->mediaTime, self.now())) return;
    if (self.audioGeneration_ != frame->generation) {
      self.audioGeneration_ = frame->generation;
      // An empty batch tells the listener that a new generation begins, before any of its samples.
      self.onPastAudio({});
    }
    if (!self.pastDecoder_) return;
    auto samples = self.pastDecoder_->decode(*frame);
    if (!samples.empty()) self.onPastAudio(samples);
  });
}

}  // namespace corvel::capture
