#pragma once
// One-shot channels between a job thread and the UI thread. The sender sends
// at most one message; dropping it without sending leaves the channel
// disconnected. Receiving never blocks.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/mutex.h"

namespace orvik::ui {

enum class RecvState { Empty, Message, Disconnected };

template <typename T>
struct RecvResult {
    RecvState state = RecvState::Empty;
    std::optional<T> message;
};

namespace detail {
template <typename T>
struct ChannelState {
    Mutex mu;
    std::optional<T> message ORVIK_GUARDED_BY(mu);
    bool sender_alive ORVIK_GUARDED_BY(mu) = true;
    bool receiver_alive ORVIK_GUARDED_BY(mu) = true;
    // Called after a send or a drop (may be empty); set before the state is shared.
    std::function<void()> wake;
};
}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            drop();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { drop(); }

    // False when the receiver is gone (the message is discarded) or a
    // message was already sent.
    bool send(T value) {
        if (!s_) return false;
        std::function<void()> wake;
        {
            MutexLock lock(s_->mu);
            if (!s_->receiver_alive || s_->message) return false;
            s_->message = std::move(value);
            wake = s_->wake;
        }
        if (wake) wake();
        return true;
    }
    void drop() {
        if (!s_) return;
        std::function<void()> wake;
        {
            MutexLock lock(s_->mu);
            s_->sender_alive = false;
            if (s_->receiver_alive) wake = s_->wake;
        }
        s_.reset();
        if (wake) wake();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    RecvResult<T> try_recv() {
        RecvResult<T> r;
        if (!s_) {
            r.state = RecvState::Disconnected;
            return r;
        }
        MutexLock lock(s_->mu);
        if (s_->message) {
            r.state = RecvState::Message;
            r.message = std::move(s_->message);
            s_->message.reset();
        } else if (!s_->sender_alive) {
            r.state = RecvState::Disconnected;
        }
        return r;
    }

private:
    void release() {
        if (!s_) return;
        MutexLock lock(s_->mu);
        s_->receiver_alive = false;
        s_->message.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::function<void()> wake = {}) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->wake = std::move(wake);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace orvik::ui
