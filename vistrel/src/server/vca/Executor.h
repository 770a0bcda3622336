// The interface of an analytics executor: configured once, fed a video manager, run per frame.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace Corvane {
namespace Analytics {

template <typename Event, typename Object, typename ErrorCode, typename InitParams, typename Params,
          typename MediaManager>
class Executor {
public:
    using ResultCallback = std::function<void(std::vector<Event>&, std::vector<Object>&)>;

    virtual ~Executor() = default;
    virtual void init(const InitParams& initParams) = 0;
    virtual void setParam(const Params& params) = 0;
    virtual void setMediaManager(std::shared_ptr<MediaManager> mediaManager) = 0;
    virtual void setResultCallback(ResultCallback callback) = 0;
    virtual void execute(std::vector<Event>& events, std::vector<Object>& objects) = 0;
    virtual ErrorCode getDetailError() const = 0;
};

}  // namespace Analytics
}  // namespace Corvane
