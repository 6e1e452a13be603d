/*
 * Tests Base::Publisher, which gives each callback an id counting up from 1 and returns a
 * Subscription handle that removes the callback when released, destroyed or assigned over. Notify
 * calls every callback still present. Copying a publisher copies its callbacks and its last id,
 * while moving leaves the source empty. A handle notices when its publisher is gone or replaced
 * and then removes nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Publisher.h"

using IntPublisher = Base::Publisher<const int&>;

TEST(Publisher, IdsCountUpAndAreNeverReused) {
    IntPublisher publisher;
    std::vector<std::string> calls;
    auto first =
        publisher.Subscribe([&](const int& v) { calls.push_back("a" + std::to_string(v)); });
    auto second =
        publisher.Subscribe([&](const int& v) { calls.push_back("b" + std::to_string(v)); });
    EXPECT_EQ(first.Id(), 1u);
    EXPECT_EQ(second.Id(), 2u);

    first.Release();
    // A released handle reports id 0, and the freed id 1 is not given out again: the next
    // subscription gets 3.
    EXPECT_EQ(first.Id(), 0u);
    auto third =
        publisher.Subscribe([&](const int& v) { calls.push_back("c" + std::to_string(v)); });
    EXPECT_EQ(third.Id(), 3u);

    publisher.Notify(7);
    // Sorted because the test does not fix the order in which callbacks run.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"b7", "c7"}));
}

TEST(Publisher, HandlesReleaseOnDestructionAndOnAssignment) {
    IntPublisher publisher;
    int a = 0, b = 0;
    {
        auto scoped = publisher.Subscribe([&](const int&) { ++a; });
        publisher.Notify(1);
    }
    publisher.Notify(1);
    EXPECT_EQ(a, 1);

    // Moving a handle onto one that holds a subscription releases the old one first.
    auto target = publisher.Subscribe([&](const int&) { ++a; });
    auto source = publisher.Subscribe([&](const int&) { ++b; });
    const auto sourceId = source.Id();
    // The move releases target's own callback first, which is why a stays at 1 and only one
    // subscriber remains.
    target = std::move(source);
    EXPECT_EQ(target.Id(), sourceId);
    EXPECT_EQ(source.Id(), 0u);
    publisher.Notify(1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(publisher.SubscriberCount(), 1u);

    // Assigning an empty handle releases what was held.
    target = IntPublisher::Subscription();
    EXPECT_EQ(publisher.SubscriberCount(), 0u);
}

TEST(Publisher, CopiesCarryCallbacksAndMovesLeaveTheSourceEmpty) {
    IntPublisher original;
    int calls = 0;
    auto handle = original.Subscribe([&](const int&) { ++calls; });
    IntPublisher copy(original);
    copy.Notify(0);
    EXPECT_EQ(calls, 1);
    // The copy keeps the original's callback and its last id, so its next id would be 2.
    EXPECT_EQ(copy.LastId(), 1u);

    IntPublisher moved(std::move(original));
    // The handle still points at the moved-from publisher, which has no callbacks left.
    EXPECT_EQ(original.SubscriberCount(), 0u);
    moved.Notify(0);
    EXPECT_EQ(calls, 2);
}

TEST(Publisher, ReleasingAfterThePublisherIsGoneIsHarmless) {
    int calls = 0;
    IntPublisher::Subscription outlivesPublisher;
    {
        auto publisher = std::make_unique<IntPublisher>();
        outlivesPublisher = publisher->Subscribe([&](const int&) { ++calls; });
        EXPECT_TRUE(outlivesPublisher.IsAttached());
    }
    EXPECT_FALSE(outlivesPublisher.IsAttached());
    outlivesPublisher.Release();  // must not touch freed memory (ASan watches)

    // A publisher assigned over keeps the callbacks that came with the assignment: a handle
    // made before does not remove the newcomer that happens to carry the same id.
    IntPublisher target;
    auto stale = target.Subscribe([&](const int&) { calls += 100; });
    IntPublisher other;
    auto fresh = other.Subscribe([&](const int&) { ++calls; });
    // Both publishers had given out id 1. After the assignment, stale.Release must leave the
    // copied callback alone: calls ends at 1, with fresh's callback run once and stale's +100 not
    // run.
    target = other;
    stale.Release();
    target.Notify(0);
    EXPECT_EQ(calls, 1);
}

TEST(Publisher, EmptyCallbackStopsNotifyWithBadFunctionCall) {
    IntPublisher publisher;
    // Subscribe accepts an empty std::function; the failure only shows when Notify calls it.
    auto handle = publisher.Subscribe(IntPublisher::Callback());
    EXPECT_THROW(publisher.Notify(1), std::bad_function_call);
}
