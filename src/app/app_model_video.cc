// The model's video operations: the video input, crop and camera tiles, the
// live picture for the viewers, the camera line-up and sync from the cook,
// each forwarded to its component.
#include "src/app/app_model_flows.h"

#include <mutex>
#include <utility>

namespace corvel::app {

const base::Observable<std::vector<VideoDeviceEntry>>& AppModel::videoDevices() const {
  return flows_->video->videoDevices();
}
const base::Observable<std::optional<std::string>>& AppModel::selectedVideoDeviceID() const {
  return flows_->video->selectedVideoDeviceID();
}
// The id is taken by value and moved on, so a caller's temporary is not copied again; nullopt is
// forwarded as it is, like any other choice.
void AppModel::setSelectedVideoDeviceID(std::optional<std::string> id) {
  flows_->video->setSelectedVideoDeviceID(std::move(id));
}
const base::Observable<bool>& AppModel::videoActive() const { return flows_->video->videoActive(); }
void AppModel::setRoomVideoActive(bool active) { flows_->video->setRoomVideoActive(active); }
// Swaps the receiver of live frames as a shared pointer to a const function. Code that copied the
// old pointer can finish its call on the old sink while the new one is already in place.
void AppModel::setLiveFrameSink(LiveFrameSink sink) {
  // An empty function becomes a null pointer, so testing the pointer is enough to know whether
  // there is a sink. The allocation is done before the lock is taken, which keeps the locked part
  // short.
  auto shared = sink ? std::make_shared<const LiveFrameSink>(std::move(sink)) : nullptr;
  std::lock_guard guard(flows_->liveFrameLock);
  // The previous pointer is released here with liveFrameLock held. If it was the last reference,
  // the old sink's captures are destroyed under the lock, so their destructors must not take it.
  flows_->liveFrameSink = std::move(shared);
}
const base::Observable<bool>& AppModel::cameraDenied() const { return flows_->video->cameraDenied(); }
const base::Observable<double>& AppModel::videoCrop() const { return flows_->video->videoCrop(); }
void AppModel::setVideoCrop(double crop) { flows_->video->setVideoCrop(crop); }
const base::Observable<core::VideoFrameRate>& AppModel::videoFrameRate() const {
  return flows_->video->videoFrameRate();
}
void AppModel::setVideoFrameRate(core::VideoFrameRate rate) { flows_->video->setVideoFrameRate(rate); }
// The trim comes back as a plain value, unlike the crop and frame rate above, so there is nothing
// to subscribe to and a view reads it again when it needs it.
double AppModel::videoTrim() const { return flows_->video->videoTrim(); }
void AppModel::setVideoTrim(double seconds) { flows_->video->setVideoTrim(seconds); }
std::string AppModel::videoSyncStatus() const { return flows_->video->videoSyncStatus(); }
// Answered from the session's video itself, not from the video component. The pointer is tested
// first because it can be null; a video that exists but is not open also gives false.
bool AppModel::hasVideoPlayer() const { return flows_->sessionVideo && flows_->sessionVideo->isOpen(); }
bool AppModel::showsLiveVideo() const { return flows_->video->showsLiveVideo(); }
std::optional<StripVideo> AppModel::stripVideo(int strip) const { return flows_->video->stripVideo(strip); }
std::optional<PanelVideo> AppModel::panelVideo() const { return flows_->video->panelVideo(); }
void AppModel::setVideoRegion(std::optional<core::VideoRegion> region, int strip) {
  flows_->video->setVideoRegion(region, strip);
}
void AppModel::setPanelCrop(double crop, int strip) { flows_->video->setPanelCrop(crop, strip); }
void AppModel::updateFrameRelay() { flows_->video->updateFrameRelay(); }

const base::Observable<std::optional<core::LineUp>>& AppModel::lineUp() const { return flows_->lineUp->lineUp(); }
const base::Observable<bool>& AppModel::isLiningUp() const { return flows_->lineUp->isLiningUp(); }
const base::Observable<std::optional<base::Date>>& AppModel::lineUpStartedAt() const {
  return flows_->lineUp->lineUpStartedAt();
}
const base::Observable<std::set<int>>& AppModel::lineUpSynced() const { return flows_->lineUp->lineUpSynced(); }
const base::Observable<std::optional<std::string>>& AppModel::lineUpReport() const {
  return flows_->lineUp->lineUpReport();
}
const base::Observable<bool>& AppModel::liveLineUp() const { return flows_->lineUp->liveLineUp(); }
void AppModel::setLiveLineUp(bool value) { flows_->lineUp->setLiveLineUp(value); }
bool AppModel::canLineUp() const { return flows_->lineUp->canLineUp(); }
// Forwards without consulting canLineUp, so a caller that wants the check makes it before calling.
void AppModel::lineUpCameras() { flows_->lineUp->lineUpCameras(); }
void AppModel::stopLineUp() { flows_->lineUp->stopLineUp(); }
// The caller supplies the moment to measure to, so a view can redraw the elapsed time from its own
// tick.
std::string AppModel::lineUpElapsed(base::Date at) const { return flows_->lineUp->lineUpElapsed(at); }
std::string AppModel::lineUpStatus() const { return flows_->lineUp->lineUpStatus(); }
core::LiveSync AppModel::liveSync() const { return flows_->lineUp->liveSync(); }

const base::Observable<bool>& AppModel::isSyncingFromCook() const { return flows_->cookSync->isSyncingFromCook(); }
const base::Observable<std::optional<std::string>>& AppModel::cookSyncReport() const {
  return flows_->cookSync->cookSyncReport();
}
bool AppModel::canSyncFromCook() const { return flows_->cookSync->canSyncFromCook(); }
// Like lineUpCameras, this does not ask its can-method first; canSyncFromCook is a separate
// question for the caller.
void AppModel::syncVideoFromCook() { flows_->cookSync->syncVideoFromCook(); }

}  // namespace corvel::app
