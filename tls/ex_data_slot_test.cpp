/*
 * Exercises ExDataSlot on X509 and SSL_CTX objects, watching a plain counter to see when a slot
 * takes and drops references. CountedLink and BorrowedLink are separate slots on the same X509
 * type. ContextLink borrows an object that could be counted, which shows that the link kind, not
 * the target's type, decides.
 */
#include "tls/ex_data_slot.h"

#include <gtest/gtest.h>

#include "tls/openssl_ptr.h"

namespace veltra {
namespace {

// Counts the references the slots hold on it.
struct Counted {
  void AddRef() { ++references; }
  // Nothing is deleted at zero, so a test can still read the count after the last release.
  void Release() { --references; }
  int references = 0;
};

using CountedLink = ExDataSlot<X509, Counted, ExDataLink::Counted>;
struct Tag {};
using BorrowedLink = ExDataSlot<X509, Tag, ExDataLink::Borrowed>;
using ContextLink = ExDataSlot<SSL_CTX, Counted, ExDataLink::Borrowed>;

TEST(ExDataSlot, ACountedLinkHoldsOneReferenceUntilTheObjectIsFreed) {
  // Declared outside the block because freeing the certificate calls Release on it.
  Counted target;
  {
    X509_Ptr cert(X509_new());
    ASSERT_TRUE(cert);
    EXPECT_EQ(nullptr, CountedLink::Get(cert.get()));
    ASSERT_TRUE(CountedLink::Set(cert.get(), &target));
    EXPECT_EQ(&target, CountedLink::Get(cert.get()));
    EXPECT_EQ(1, target.references);
    // Another handle on the same X509 is the same object: no new reference.
    const X509_Ptr shared = X509_Ptr::Share(cert.get());
    EXPECT_EQ(1, target.references);
  }
  EXPECT_EQ(0, target.references);
}

TEST(ExDataSlot, RelinkingReleasesTheEarlierObject) {
  Counted first;
  Counted second;
  X509_Ptr cert(X509_new());
  ASSERT_TRUE(CountedLink::Set(cert.get(), &first));
  ASSERT_TRUE(CountedLink::Set(cert.get(), &second));
  EXPECT_EQ(0, first.references);
  EXPECT_EQ(1, second.references);
  // A null value clears the slot: the earlier link is released and nothing new is referenced.
  ASSERT_TRUE(CountedLink::Set(cert.get(), nullptr));
  EXPECT_EQ(0, second.references);
  EXPECT_EQ(nullptr, CountedLink::Get(cert.get()));
}

TEST(ExDataSlot, BorrowedLinksTakeNoReferenceAndSlotsDoNotMix) {
  Counted target;
  Tag tag;
  {
    X509_Ptr cert(X509_new());
    SSL_CTX_Ptr ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(cert && ctx);
    ASSERT_TRUE(BorrowedLink::Set(cert.get(), &tag));
    ASSERT_TRUE(ContextLink::Set(ctx.get(), &target));
    EXPECT_EQ(&tag, BorrowedLink::Get(cert.get()));
    EXPECT_EQ(&target, ContextLink::Get(ctx.get()));
    // The tag set through BorrowedLink does not show here, because each instantiation registers
    // its own index.
    EXPECT_EQ(nullptr, CountedLink::Get(cert.get()));
    EXPECT_EQ(0, target.references);
  }
  EXPECT_EQ(0, target.references);
  EXPECT_EQ(nullptr, CountedLink::Get(nullptr));
  EXPECT_FALSE(CountedLink::Set(nullptr, &target));
}

}  // namespace
}  // namespace veltra
