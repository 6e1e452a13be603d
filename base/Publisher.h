// Base::Publisher: a synchronous observer list. Subscribers register a callback and keep the
// returned Subscription; Notify calls every stored callback on the calling thread. Printer
// profiles publish changes of their materials configuration through it, and the controller
// subscribes to the active profile.
//
// A Subscription refers to the publisher object it was made by. When that object has been
// destroyed, or has since been overwritten by assignment, releasing the subscription does
// nothing: every publisher object carries a liveness anchor of its own that handles observe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace Base {

template <typename T>
class Publisher {
public:
    using Callback = std::function<void(T)>;

    class Subscription {
    public:
        Subscription() = default;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        Subscription(Subscription&& other) noexcept
            : id(std::exchange(other.id, 0)), publisher(std::move(other.publisher)) {
            other.publisher.reset();
        }

        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                Release();
                id = std::exchange(other.id, 0);
                publisher = std::move(other.publisher);
                other.publisher.reset();
            }
            return *this;
        }

        ~Subscription() { Release(); }

        std::uint64_t Id() const { return id; }

        // True while the publisher object that made this handle is alive and has not been
        // assigned over since.
        bool IsAttached() const { return !publisher.expired(); }

        // Removes the callback from the publisher (if it still exists) and empties the handle.
        void Release() {
            if (auto anchor = publisher.lock()) {
                (*anchor)->Unsubscribe(id);
            }
            publisher.reset();
            id = 0;
        }

    private:
        friend class Publisher;
        Subscription(std::uint64_t id, std::weak_ptr<Publisher*> publisher)
            : id(id), publisher(std::move(publisher)) {}

        std::uint64_t id = 0;
        std::weak_ptr<Publisher*> publisher;
    };

    Publisher() = default;

    // Copies carry the callbacks along; the copy is a different object, so existing handles
    // keep referring to the original.
    Publisher(const Publisher& other) : nextId(other.nextId), subscribers(other.subscribers) {}

    Publisher(Publisher&& other) noexcept
        : nextId(other.nextId), subscribers(std::move(other.subscribers)) {
        other.subscribers.clear();
    }

    Publisher& operator=(const Publisher& other) {
        if (this != &other) {
            nextId = other.nextId;
            subscribers = other.subscribers;
            renewAnchor();
        }
        return *this;
    }

    Publisher& operator=(Publisher&& other) noexcept {
        if (this != &other) {
            nextId = other.nextId;
            subscribers = std::move(other.subscribers);
            other.subscribers.clear();
            renewAnchor();
        }
        return *this;
    }

    ~Publisher() = default;

    [[nodiscard]] Subscription Subscribe(Callback callback) {
        const std::uint64_t id = ++nextId;
        subscribers.emplace(id, std::move(callback));
        return Subscription(id, anchor);
    }

    // Calls every stored callback. An empty callback raises std::bad_function_call there and
    // the remaining callbacks are skipped.
    void Notify(T value) const {
        for (const auto& [id, callback] : subscribers) {
            callback(value);
        }
    }

    std::size_t SubscriberCount() const { return subscribers.size(); }
    std::uint64_t LastId() const { return nextId; }

private:
    void Unsubscribe(std::uint64_t id) { subscribers.erase(id); }

    // Handles made before an assignment must not remove callbacks that arrived with it.
    void renewAnchor() { anchor = std::make_shared<Publisher*>(this); }

    std::uint64_t nextId = 0;
    std::unordered_map<std::uint64_t, Callback> subscribers;
    std::shared_ptr<Publisher*> anchor = std::make_shared<Publisher*>(this);
};

}  // namespace Base
