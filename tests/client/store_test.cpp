// Program-relative paths, the bill file and the export text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/bill_store.hpp"
#include "client/user.hpp"
#include "client_test_util.hpp"
#include "platform/files/files.hpp"
#include "support/as_nobody.hpp"

namespace varkel::client {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A file that cannot be read gives an empty buffer, so the tests compare with Buffer{} to say that
// the file is gone.
Buffer FileBytes(const std::string& path) {
  auto b = platform::ReadWholeFile(path);
  return b.Ok() ? *b : Buffer{};
}

// Puts bytes in the file without the client's own save, so a test can plant content that a save
// would refuse. The folder must exist, and the stream closes on return, before the client reads
// the file.
void WriteRaw(const std::string& path, const Buffer& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The members depend on their order: the temporary folder comes before dir, and dir before the
// settings and the path. The user is built last, from those settings, and a new fixture for each
// test means no bill carries over.
class BillStore : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string dir = tmp.Path() + "/nested/varkel_durnquist_bill_data";
  std::shared_ptr<ClientSettings> settings = SettingsIn(dir);
  std::string path = dir + "/bill_" + ToHex(kChannel.Bytes) + ".dat";
  DurnquistUserPtr user = CreateDurnquistUser(CustomerAccountPtr(), CustomerAddress(), ChannelRecord(), settings);
};

TEST_F(BillStore, FileNameAndReadCreatesFolder) {
  // This call also creates the bill folder, which the next check relies on. Other tests call it
  // just for that before they write a raw file.
  EXPECT_EQ(billfilepath(*settings, kChannel), path);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "bill_d7d7d7d7d7d7d7d7d7d7d7d7d7d7d7d7.dat");
}

TEST_F(BillStore, UnusableFilesGiveNoBill) {
  auto good = MakeReconciliation(1, 3, 90, 60);
  Buffer bytes = *good->SerializeWithTypeCode();
  // One byte short of a full encoding, so the type byte is right and only the end is missing.
  Buffer cut(bytes.begin(), bytes.end() - 1);
  Buffer wrong_type = bytes;
  // Byte 0 is the type code and the rest stays a proper encoding, so the type alone must make the
  // load fail.
  wrong_type[0] = 3;
  Buffer zero_type = bytes;
  zero_type[0] = 0;
  struct Case {
    const char* name;
    std::optional<Buffer> content;  // none: no file
  } cases[] = {{"missing", std::nullopt}, {"empty", Buffer{}}, {"type 3", wrong_type},
               {"type 0", zero_type},     {"cut short", cut}};
  for (const auto& c : cases) {
    // Takes away the file of the case before; removing a file that is not there is no error.
    fs::remove(path);
    (void)billfilepath(*settings, kChannel);
    if (c.content) WriteRaw(path, *c.content);
    EXPECT_EQ(user->LoadLastBillFromDisk(), nullptr) << c.name;
    EXPECT_EQ(user->LocalLatestBill(), nullptr) << c.name;
  }
}

TEST_F(BillStore, ExtraBytesAfterBillAreIgnored) {
  auto good = MakeReconciliation(1, 3, 90, 60);
  Buffer bytes = *good->SerializeWithTypeCode();
  Buffer longer = bytes;
  // Three bytes that belong to no bill. Encoding the loaded bill again must give the original
  // bytes without them.
  longer.insert(longer.end(), {0xFF, 0x00, 0x13});
  (void)billfilepath(*settings, kChannel);
  WriteRaw(path, longer);
  auto bill = user->LoadLastBillFromDisk();
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(*bill->SerializeWithTypeCode(), bytes);
  // Compares pointers: the bill handed back is the very object that is stored.
  EXPECT_EQ(user->LocalLatestBill(), bill);
}

// The file's bill is handed back as it stands, but only the channel's
// current bill becomes the stored bill.
TEST_F(BillStore, OnlyTheChannelsCurrentBillBecomesTheStoredBill) {
  auto flipped = MakeReconciliation(1, 4, 100, 50);
  // The signatures were made over a left balance of 100. With 10 in its place the bill still
  // decodes, but it no longer matches what was signed.
  flipped->LeftBalance = Units248(10);  // one balance byte changed after signing
  auto foreign = MakeForeignReconciliation(100, 50);
  struct Case {
    const char* name;
    channel::ReconciliationBalanceBillPtr bill;
    // A "?" asks for some error without fixing its text; other texts are compared as a beginning
    // only, so more may follow.
    std::string why;  // empty: the bill is taken
  } cases[] = {
      {"current", MakeReconciliation(1, 4, 100, 50), ""},
      {"current simple-payment bill", MakeSimpleBill(1, 4), ""},
      {"earlier reuse version", MakeReconciliation(2, 4, 100, 50), "bill reuse version 2 is not the channel's 1"},
      {"balance byte flipped", flipped, "?"},
      {"another channel's", foreign, "bill channel id 11111111111111111111111111111111 is not the channel "},
      {"unsigned", MakeReconciliation(1, 4, 100, 50, false), "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SaveBillToDisk writes what it is given without the checks of SaveLastBillToDisk, which is
    // how a bill that does not verify gets into the file here. An Error reads as true when it
    // failed, so ASSERT_FALSE means success.
    ASSERT_FALSE(SaveBillToDisk(*settings, kChannel, *c.bill));
    Error why;
    auto loaded = user->LoadLastBillFromDisk(&why);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(*loaded->SerializeWithTypeCode(), *c.bill->SerializeWithTypeCode());
    if (c.why.empty()) {
      EXPECT_FALSE(why) << why.Text();
      EXPECT_EQ(user->LocalLatestBill(), loaded);
    } else {
      EXPECT_TRUE(why.Failed());
      if (c.why != "?") {
        EXPECT_TRUE(why.Text().starts_with(c.why)) << why.Text();
      }
      // The first two cases left a stored bill in the same user, so nullptr here also shows that
      // loading a bill that is not taken drops the one stored before.
      EXPECT_EQ(user->LocalLatestBill(), nullptr);
    }
  }
}

// An older build made the folder 0777; the first write takes that back.
TEST_F(BillStore, FirstWriteTightensAnOpenBillFolder) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  // Makes sure the folder really is open to everyone first; otherwise the check after the save
  // could pass without any tightening.
  ASSERT_EQ(fs::status(dir).permissions(), fs::perms::all);
  ASSERT_FALSE(user->SaveLastBillToDisk(MakeReconciliation(1, 2, 80, 70)));
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  // The bill file itself ends up as 0600, readable and writable by its owner alone.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Once the rename has put the bill in the file, the stored bill follows it,
// even when the folder's fsync afterwards fails.
TEST_F(BillStore, StoredBillFollowsTheFileWhenOnlyTheFolderSyncFails) {
  auto first = MakeReconciliation(1, 2, 80, 70);
  ASSERT_FALSE(user->SaveLastBillToDisk(first));
  // The child running as another user must be able to pass through both parent folders to reach
  // the bill folder.
  fs::permissions(tmp.Path(), fs::perms(0755));
  fs::permissions(tmp.Path() + "/nested", fs::perms(0755));
  // Root is not held back by permission bits, so the folder could still be opened and the sync
  // would not fail. The folder and the file are handed to the child's user, who then meets the
  // bits set below.
  if (::geteuid() == 0) {  // the child runs as nobody
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  // Writable and searchable, not readable: the folder cannot be opened for
  // its fsync.
  fs::permissions(dir, fs::perms(0300));
  auto next = MakeReconciliation(1, 3, 79, 71);
  // What the child changes in user stays in the child, so both conditions are checked there and
  // come back as a status and a text.
  auto [status, text] = testsupport::AsNobody([&] {
    Error err = user->SaveLastBillToDisk(next);
    const bool follows = user->LocalLatestBill() == next;
    // Gives 0 only when the save reported an error and the stored bill still moved on to the new
    // one.
    return std::pair{err.Failed() && follows ? 0 : 1, err.Text()};
  });
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("open folder"), std::string::npos) << text;
  // Gives read access back, so that the file can be compared and the folder cleaned up.
  fs::permissions(dir, fs::perms(0700));
  // The new bill is in the file despite the error, so the failure came after the rename.
  EXPECT_EQ(FileBytes(path), *next->SerializeWithTypeCode());
}

TEST_F(BillStore, SaveWritesTypeByteAndEncodingAndSetsStoredBill) {
  // Both kinds of bill share one file: the reconciliation with serial 2 replaces the simple
  // payment with serial 1.
  for (channel::ReconciliationBalanceBillPtr bill :
       {channel::ReconciliationBalanceBillPtr(MakeSimpleBill(1, 1)),
        channel::ReconciliationBalanceBillPtr(MakeReconciliation(1, 2, 80, 70))}) {
    ASSERT_FALSE(user->SaveLastBillToDisk(bill));
    Buffer on_disk = FileBytes(path);
    ASSERT_FALSE(on_disk.empty());
    // The type byte comes first, since the loader picks the kind of bill by it.
    EXPECT_EQ(on_disk[0], bill->TypeCode());
    EXPECT_EQ(on_disk, *bill->SerializeWithTypeCode());
    EXPECT_EQ(user->LocalLatestBill(), bill);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto back = user->LoadLastBillFromDisk();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->SerializeWithTypeCode(), on_disk);
  }
}

TEST_F(BillStore, SaveRefusesNilAndForeignChannelAndKeepsStoredBillOnFailure) {
  auto first = MakeReconciliation(1, 2, 80, 70);
  ASSERT_FALSE(user->SaveLastBillToDisk(first));
  // Kept to show that a refused save leaves the file byte for byte as it was.
  Buffer before = FileBytes(path);

  EXPECT_EQ(user->SaveLastBillToDisk(nullptr).Text(), "bill is nil");
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(user->LocalLatestBill(), first);

  // A bill made for another channel id, refused before anything is written.
  EXPECT_TRUE(user->SaveLastBillToDisk(MakeSimpleBill(1, 3, Cid(0x01))).Failed());
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(user->LocalLatestBill(), first);

  // Bills that must never stand as this channel's bill.
  auto unsigned_bill = MakeReconciliation(1, 3, 79, 71, false);
  auto half_signed = MakeReconciliation(1, 3, 79, 71, false);
  (void)half_signed->FillTargetSignature(ServicerAccount());
  // Names the third account as its left end and carries that account's signature and the
  // servicer's. What sets it apart is the address, so checking signatures against the bill's own
  // addresses is not enough.
  auto stranger = MakeReconciliation(1, 3, 79, 71, false);
  stranger->LeftAddress = fields::Bytes21(ThirdAccount().Address);
  (void)stranger->FillTargetSignature(ThirdAccount());
  (void)stranger->FillTargetSignature(ServicerAccount());
  // The balance in the transfer body is changed after the bill was built and signed, so the body
  // no longer agrees with the rest of the bill.
  auto uncovered = MakeSimpleBill(1, 3);
  uncovered->ChannelChainTransferTargetProveBody.RightBalance = Units248(200);
  // The last two are a transfer signed by the customer alone and a bill for reuse version 2, where
  // the channel is at 1.
  channel::ReconciliationBalanceBillPtr refused[] = {unsigned_bill, half_signed, stranger, uncovered,
                                                     MakeSimpleBill(1, 3, kChannel, {&CustomerAccount()}),
                                                     MakeReconciliation(2, 3, 79, 71)};
  for (const auto& bill : refused) {
    EXPECT_TRUE(user->SaveLastBillToDisk(bill).Failed());
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(user->LocalLatestBill(), first);
  }

  // A folder in the file's place makes the write fail.
  fs::remove(path);
  fs::create_directory(path);
  // The bill itself would be accepted, so the error comes from the write. The stored bill may move
  // only once the file holds the new one, so it stays at the first.
  EXPECT_TRUE(user->SaveLastBillToDisk(MakeReconciliation(1, 3, 79, 71)).Failed());
  EXPECT_EQ(user->LocalLatestBill(), first);
}

TEST_F(BillStore, DeleteClearsStoredBillEvenWhenRemovalFails) {
  ASSERT_FALSE(user->SaveLastBillToDisk(MakeReconciliation(1, 2, 80, 70)));
  EXPECT_FALSE(user->DeleteLastBillOnDisk());
  EXPECT_EQ(user->LocalLatestBill(), nullptr);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_FALSE(user->SaveLastBillToDisk(MakeReconciliation(1, 2, 80, 70)));
  // Removes the file behind the user's back, so the deletion below finds nothing and reports an
  // error. The stored bill must be cleared all the same.
  fs::remove(path);
  EXPECT_TRUE(user->DeleteLastBillOnDisk().Failed());
  EXPECT_EQ(user->LocalLatestBill(), nullptr);
}

// A file that does not hold a bill standing as the channel's is kept beside
// it before a write or removal would lose it; a bill that verifies is
// replaced as before.
TEST_F(BillStore, WritesAndRemovalKeepAFileThatDoesNotVerifyBesideIt) {
  // The reuse version is a parameter so that a case can combine damage with a version that is not
  // the channel's.
  auto flipped = [](uint32_t reuse) {
    auto b = MakeReconciliation(reuse, 4, 100, 50);
    b->LeftBalance = Units248(10);  // one balance byte changed after signing
    return *b->SerializeWithTypeCode();
  };
  Buffer not_a_bill = *MakeReconciliation(1, 4, 100, 50)->SerializeWithTypeCode();
  not_a_bill[0] = 3;
  const Buffer current = *MakeReconciliation(1, 4, 100, 50)->SerializeWithTypeCode();
  // Properly signed, but for reuse version 2 while the channel is at 1: intact, yet not the
  // channel's current bill.
  const Buffer expired = *MakeReconciliation(2, 9, 100, 50)->SerializeWithTypeCode();
  // Save and Delete can report the path of the copy they made; KeepNewLatestBill is called without
  // such an argument.
  enum class Op { Save, KeepNew, Delete };
  // Saving over a file keeps a copy unless the file holds the channel's current bill. Removal is
  // milder: an intact bill of another reuse version goes without a copy, but a damaged one is
  // still kept.
  struct Case {
    const char* name;
    Buffer content;
    Op op;
    bool kept;
  } cases[] = {
      {"damaged, saved over", flipped(1), Op::Save, true},
      {"damaged, new bill over", flipped(1), Op::KeepNew, true},
      {"damaged, removed", flipped(1), Op::Delete, true},
      {"not a bill, saved over", not_a_bill, Op::Save, true},
      {"other reuse version, saved over", expired, Op::Save, true},
      {"other reuse version, new bill over", expired, Op::KeepNew, true},
      {"other reuse version, removed", expired, Op::Delete, false},
      {"other reuse version and damaged, removed", flipped(2), Op::Delete, true},
      {"current, saved over", current, Op::Save, false},
      {"current, removed", current, Op::Delete, false},
  };
  const std::string copy = dir + "/bill_" + ToHex(kChannel.Bytes) + ".kept-1.dat";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty folder for each case, so that a copy gets number 1 and one from the case before is
    // not taken for it.
    fs::remove_all(dir);
    (void)billfilepath(*settings, kChannel);
    WriteRaw(path, c.content);
    // A sound bill for the current reuse version, so the write succeeds in each case and only the
    // old content decides about the copy.
    auto next = MakeReconciliation(1, 5, 99, 51);
    std::string kept;
    switch (c.op) {
      case Op::Save: EXPECT_FALSE(user->SaveLastBillToDisk(next, &kept)); break;
      case Op::KeepNew: EXPECT_FALSE(user->KeepNewLatestBill(next)); break;
      case Op::Delete: EXPECT_FALSE(user->DeleteLastBillOnDisk(&kept)); break;
    }
    // After a removal FileBytes finds no file and gives an empty buffer.
    EXPECT_EQ(FileBytes(path), c.op == Op::Delete ? Buffer{} : *next->SerializeWithTypeCode());
    EXPECT_EQ(fs::exists(copy), c.kept);
    if (c.op != Op::KeepNew) {
      // The reported path is empty when no copy was made.
      EXPECT_EQ(kept, c.kept ? copy : "");
    }
    if (c.kept) {
      // The copy holds the old content unchanged, under the same private permissions as the bill
      // file.
      EXPECT_EQ(FileBytes(copy), c.content);
      EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }

  // A copy is made once per content and is never replaced or removed.
  fs::remove_all(dir);
  (void)billfilepath(*settings, kChannel);
  const std::string second = dir + "/bill_" + ToHex(kChannel.Bytes) + ".kept-2.dat";
  // The first damaged content goes to kept-1, the same content again makes no new copy, and the
  // third goes to kept-2. So kept-3 must not exist at the end.
  for (const Buffer& content : {flipped(1), flipped(1), not_a_bill}) {
    WriteRaw(path, content);
    ASSERT_FALSE(user->SaveLastBillToDisk(MakeReconciliation(1, 5, 99, 51)));
  }
  // The file now holds the sound bill of the last save, so its removal adds no copy and leaves the
  // two others alone.
  ASSERT_FALSE(user->DeleteLastBillOnDisk());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(FileBytes(copy), flipped(1));
  EXPECT_EQ(FileBytes(second), not_a_bill);
  EXPECT_FALSE(fs::exists(dir + "/bill_" + ToHex(kChannel.Bytes) + ".kept-3.dat"));
  // The kept copies are not the channel's bill file.
  EXPECT_EQ(user->LoadLastBillFromDisk(), nullptr);
}

TEST_F(BillStore, ExportTable) {
  auto bill = MakeReconciliation(1, 4, 70, 80);
  ASSERT_FALSE(user->SaveLastBillToDisk(bill));
  std::string hex = ToHex(*bill->SerializeWithTypeCode());
  std::string ok = "Bill exported successfully!\n---- bill hex data start ----\n" + hex + "\n---- bill hex data end ----";
  std::string id = ToHex(kChannel.Bytes);
  std::string upper = "D7D7D7D7D7D7D7D7D7D7D7D7D7D7D7D7";
  // The entry must be exactly 32 hex digits in either case; blanks are not trimmed, and 30 or 34
  // digits are refused. Thirty-two zeros are well formed and fail only because no such file
  // exists.
  struct Case {
    std::string entry;
    std::string want;
  } cases[] = {
      {id, ok},
      {upper, ok},
      {" " + id, "Channel ID error."},
      {id + " ", "Channel ID error."},
      {id.substr(2), "Channel ID error."},
      {id + "d7", "Channel ID error."},
      {"", "Channel ID error."},
      {"zz" + id.substr(2), "Channel ID error."},
      {std::string(32, '0'), "Not find this channel."},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportBillText(*settings, c.entry), c.want) << "[" << c.entry << "]";

  // A bill that does not verify as the typed channel's is still shown, with
  // the reason instead of the success line.
  auto flipped = MakeReconciliation(1, 4, 70, 80);
  // Only the balance changes, not the signatures, so the left end's signature is the first
  // reported as wrong.
  flipped->LeftBalance = Units248(10);
  auto foreign = MakeForeignReconciliation(70, 80);
  struct Bad {
    const char* name;
    channel::ReconciliationBalanceBillPtr bill;
    std::string why;
  } bad[] = {
      {"balance changed after signing", flipped, "Left account " + CustomerAccount().AddressReadable +
                                                     " verify signature fail."},
      {"unsigned", MakeReconciliation(1, 4, 70, 80, false),
       "Left account " + CustomerAccount().AddressReadable + " verify signature fail."},
      {"another channel's", foreign, "bill channel id 11111111111111111111111111111111 is not the channel " + id},
      {"transfer signed by one end", MakeSimpleBill(1, 4, kChannel, {&CustomerAccount()}), "?"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    // Written without checks, because SaveLastBillToDisk would refuse these bills. Each case
    // replaces the file of the one before.
    ASSERT_FALSE(SaveBillToDisk(*settings, kChannel, *b.bill));
    const std::string block =
        "\n---- bill hex data start ----\n" + BillHexText(*b.bill) + "\n---- bill hex data end ----";
    const std::string shown = ExportBillText(*settings, id);
    const std::string head = "This bill does not verify as this channel's bill: ";
    ASSERT_TRUE(shown.starts_with(head)) << shown;
    ASSERT_TRUE(shown.ends_with(block)) << shown;
    if (b.why != "?") {
      // The reason is what remains between the fixed head and the hex block, so its length is the
      // whole less those two.
      EXPECT_EQ(shown.substr(head.size(), shown.size() - head.size() - block.size()), b.why);
    }
  }
  // A current simple-payment bill exports as it stands.
  auto simple = MakeSimpleBill(1, 4);
  ASSERT_FALSE(SaveBillToDisk(*settings, kChannel, *simple));
  EXPECT_EQ(ExportBillText(*settings, id), "Bill exported successfully!\n---- bill hex data start ----\n" +
                                               BillHexText(*simple) + "\n---- bill hex data end ----");
  // The export's hex text is what the login accepts back.
  auto parsed = channel::ParseReconciliationBalanceBillByPrefixTypeCode(*FromHex(hex), 0);
  ASSERT_TRUE(parsed.Ok());
  // The hex comes from the first bill of this test, which was made with serial 4.
  EXPECT_EQ(parsed->Bill->GetAutoNumber(), 4u);
}

}  // namespace
}  // namespace varkel::client
