// The stack's spent values: a refilled value must be indistinguishable from a
// new one, and only values nobody else holds, without heap numbers, are kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/vm/script_heap.h"
#include "script/vm/script_stack.h"
#include "script/vm/value_pool.h"

namespace {

// Everything a saved value shows: its record header and its data bytes.
std::vector<unsigned char> SparesValueImage(const variable& v) {
    const ValueRecordHeader header = v.GetRecordHeader();
    std::vector<unsigned char> image(sizeof header);
    std::memcpy(image.data(), &header, sizeof header);
    const auto* data = static_cast<const unsigned char*>(v.GetData());
    image.insert(image.end(), data, data + v.GetByteLength());
    return image;
}

smart_ptr<unsigned char> SparesBytes(std::size_t n, unsigned char fill) {
    smart_ptr<unsigned char> bytes;
    bytes.Allocate(static_cast<std::int64_t>(n));
    std::memset(bytes.GetPointer(), fill, n);
    return bytes;
}

// Leaves exactly one spent value of the given kind in the stack's spares.
void SparesLeaveOne(CScriptStack& stack, smart_ptr<variable> spent) {
    stack.Push(std::move(spent));
    stack.Drop();
}

std::vector<smart_ptr<variable>> SparesEarlierValues() {
    return {CreateValue(std::int64_t{-5}),      CreateValue(1.25),
            CreateValue(std::u16string(u"ab")), CreateValue(std::u16string(40, u'q')),
            CreateValue(SparesBytes(90, 0x11)), CreateValue(SparesBytes(92, 0x22)),
            CreateValue(SparesBytes(6, 0x33))};
}

} // namespace

TEST(StackSpares, RefilledValuesEqualNewOnes) {
    const std::u16string longText(30, u'z');
    for (std::size_t earlier = 0; earlier < SparesEarlierValues().size(); ++earlier) {
        const auto check = [&](const smart_ptr<variable>& made, const smart_ptr<variable>& fresh) {
            ASSERT_FALSE(made.IsEmpty());
            EXPECT_EQ(made.GetUseCount(), 1u);
            EXPECT_EQ(SparesValueImage(*made), SparesValueImage(*fresh)) << "after value " << earlier;
        };
        CScriptStack stack;
        SparesLeaveOne(stack, SparesEarlierValues()[earlier]);
        check(stack.MakeValue(std::int64_t{77}), CreateValue(std::int64_t{77}));
        SparesLeaveOne(stack, SparesEarlierValues()[earlier]);
        check(stack.MakeValue(-3.5), CreateValue(-3.5));
        SparesLeaveOne(stack, SparesEarlierValues()[earlier]);
        check(stack.MakeValue(longText), CreateValue(longText));
        SparesLeaveOne(stack, SparesEarlierValues()[earlier]);
        check(stack.MakeValue(std::u16string()), CreateValue(std::u16string()));

        for (const std::size_t length : {1u, 16u, 17u, 90u, 91u, 92u, 93u, 300u}) {
            SparesLeaveOne(stack, SparesEarlierValues()[earlier]);
            unsigned char* at = nullptr;
            const smart_ptr<variable> made = stack.MakeBytes(static_cast<std::uint32_t>(length), &at);
            ASSERT_NE(at, nullptr);
            std::memset(at, 0x5A, length);
            check(made, CreateValue(SparesBytes(length, 0x5A)));
        }
    }
}

TEST(StackSpares, OnlySoleHeldPlainValuesAreKept) {
    CScriptStack stack;
    // A value another holder still sees is left alone.
    const smart_ptr<variable> kept = CreateValue(std::int64_t{9});
    stack.Push(kept);
    stack.Drop();
    EXPECT_EQ(kept.GetUseCount(), 1u);
    const smart_ptr<variable> made = stack.MakeValue(std::int64_t{1});
    EXPECT_NE(made.GetPointer(), kept.GetPointer());
    EXPECT_EQ(kept->GetInteger(), 9);

    // A sole value is refilled in place, holder and all.
    smart_ptr<variable> sole = CreateValue(std::int64_t{4});
    const variable* where = sole.GetPointer();
    stack.Recycle(sole);
    EXPECT_TRUE(sole.IsEmpty());
    EXPECT_EQ(stack.MakeValue(std::int64_t{5}).GetPointer(), where);

    // A reference lets go of its heap slot at once, not when refilled.
    CScriptHeap heap;
    std::int32_t target = -1;
    heap.Allocate(nullptr, &target, variable(std::int64_t{8}));
    smart_ptr<variable> ref = CreateValue(VariableType_Reference, static_cast<IScriptHeap*>(&heap));
    heap.AddRef(target);
    ref->SetReference(target);
    EXPECT_EQ(heap.GetReferenceCount(target), 2);
    stack.Push(std::move(ref));
    stack.Drop();
    EXPECT_EQ(heap.GetReferenceCount(target), 1);
}

TEST(StackSpares, ManySpentValuesAllComeBack) {
    // More values dropped than the stack keeps: the rest are destroyed, and
    // every later value is still whole.
    CScriptStack stack;
    for (int i = 0; i < 100; ++i)
        stack.Push(CreateValue(std::u16string(static_cast<std::size_t>(i), u'x')));
    for (int i = 0; i < 100; ++i)
        stack.Drop();
    for (int i = 0; i < 100; ++i)
        stack.Push(stack.MakeValue(std::int64_t{i}));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(stack.GetValue(i)->GetInteger(), i);
}
