/*
 * Checks the path from a status number to its text, and the calls that replace a text or fill its
 * slots. The expected map is written out as rows, and each status in it is read both directly and
 * through its message number, so the two must agree. Replaced and filled texts persist in the
 * string resources, so the ErrorText fixture frees those around each test. Statuses without a row
 * read as one fixed fallback text and are told apart by a result of 0.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "apps/korapi/fa_messages.h"

namespace {

// The status map as rows {first status, last status, first message}: the statuses of a row
// read the consecutive messages from the first one on.
struct MapRow {
  int32_t first;
  int32_t last;
  unsigned message;
};

// Status 12 lies in row {10, 27, 11}, so it reads message 11 + (12 - 10) = 13. The last column
// does not rise with the first, so a message number cannot be derived from a status without its
// row.
const MapRow kMapRows[] = {
    {1, 3, 1}, {4, 4, 5}, {5, 5, 10}, {6, 9, 6}, {10, 27, 11}, {28, 31, 30}, {32, 51, 36},
    {54, 65, 56}, {66, 67, 72}, {68, 69, 75}, {70, 194, 79}, {195, 198, 210}, {199, 204, 204},
    {205, 214, 214}, {215, 215, 226}, {216, 217, 224}, {218, 257, 227}, {258, 282, 268},
    {284, 296, 293}, {298, 304, 306}, {305, 305, 442}, {306, 306, 1036}, {307, 307, 313},
    {308, 310, 315}, {312, 315, 318}, {316, 323, 326}, {324, 327, 335}, {328, 328, 568},
    {329, 336, 339}, {337, 338, 350}, {339, 341, 347}, {342, 344, 352}, {345, 345, 356},
    {346, 346, 358}, {347, 347, 361}, {348, 348, 363}, {349, 349, 362}, {350, 352, 364},
    {353, 353, 569}, {354, 354, 314}, {355, 355, 367}, {356, 356, 375}, {357, 363, 368},
    {364, 368, 376}, {369, 369, 267}, {370, 370, 334}, {371, 375, 381}, {376, 384, 388},
    {385, 385, 570}, {386, 393, 397}, {394, 395, 407}, {396, 396, 412}, {397, 399, 443},
    {400, 402, 68}, {403, 405, 409}, {406, 406, 71}, {407, 407, 387}, {408, 408, 386},
    {409, 409, 446}, {410, 410, 448}, {411, 411, 572}, {412, 412, 571}, {413, 413, 447},
    {414, 416, 1108}, {417, 418, 1119}, {419, 420, 449}, {421, 421, 452}, {422, 422, 1118},
    {423, 427, 1121}, {428, 434, 1137}, {435, 435, 1162}, {436, 438, 453}, {439, 439, 1149},
    {440, 440, 456}, {441, 441, 480}, {442, 443, 457}, {444, 445, 460}, {446, 448, 413},
    {449, 451, 1150}, {452, 455, 472}, {456, 456, 459}, {457, 459, 476}, {461, 465, 462},
    {466, 466, 468}, {467, 467, 467}, {468, 468, 469}, {469, 469, 417}, {470, 470, 416},
    {471, 471, 1181}, {472, 472, 470}, {473, 473, 4}, {474, 474, 471}, {475, 475, 1185},
    {476, 476, 1189}, {477, 477, 1191}, {478, 478, 1193}, {479, 480, 1195}, {481, 482, 1198},
    {483, 494, 1201}, {495, 495, 481}, {496, 497, 34}, {498, 498, 482}, {499, 499, 355},
    {502, 502, 1187}, {503, 503, 486}, {504, 506, 483}, {507, 507, 74}, {508, 508, 487},
    {509, 509, 418}, {510, 510, 489}, {511, 512, 1253}, {513, 514, 359}, {515, 515, 479},
    {516, 517, 405}, {518, 518, 490}, {519, 519, 8001}, {520, 520, 419}, {522, 522, 493},
    {523, 524, 491}, {525, 525, 494}, {526, 528, 508}, {529, 530, 323}, {531, 531, 322},
    {532, 532, 325}, {533, 533, 578}, {534, 534, 8003}, {535, 535, 511}, {540, 540, 512},
    {542, 542, 8007}, {543, 543, 579}, {545, 545, 8008}, {546, 546, 77}, {547, 547, 451},
    {548, 548, 78}, {549, 549, 8009}, {551, 552, 514}, {553, 553, 8010}, {554, 574, 420},
    {575, 575, 8012}, {576, 576, 516}, {577, 577, 8011}, {578, 578, 29}, {579, 579, 441},
    {581, 581, 513}, {583, 584, 8013}, {585, 596, 495}, {597, 597, 8015}, {598, 602, 517},
    {603, 603, 507}, {604, 605, 522}, {606, 606, 357}, {607, 607, 8019},
};

// These 18 gaps and the 589 mapped statuses together make up 1 to 607. Giving one of them a row
// means taking it out here and raising the count in EveryMappedStatusReadsItsMessage.
const int32_t kStatusesWithoutRow[] = {52,  53,  283, 297, 311, 460, 500, 501, 521, 536,
                                       537, 538, 539, 541, 544, 550, 580, 582};

// The trailing space belongs to the text and is part of the comparison.
const char kFallback[] = "ERROR TEXT: Could not translate message to its text description. ";

KOR_STATUS status(int32_t value) { return static_cast<KOR_STATUS>(value); }

std::string messageText(unsigned id) {
  char buffer[400];
  unsigned size = sizeof buffer;
  // Zero means success here, the opposite of the error text calls, which return 1 for a mapped
  // status. The size goes in by pointer and must be set to the buffer's capacity first.
  EXPECT_EQ(KorGetStringA(buffer, &size, id), 0) << "message " << id;
  return buffer;
}

std::string errorText(int32_t value, int* result = nullptr) {
  char text[kKorErrorTextSize];
  // The text is filled in for unmapped statuses too, so the result is the only sign that the
  // fallback was used.
  const int r = KorGetErrorTextA(status(value), text);
  if (result != nullptr) *result = r;
  return text;
}

class ErrorText : public ::testing::Test {
 protected:
  // Freeing brings the original texts back: a test that stored "short" under status 1 would
  // otherwise break a later one that expects the success message. It is done on both sides so that
  // tests outside this fixture neither disturb it nor are disturbed.
  void SetUp() override { KorFreeStringResources(); }
  void TearDown() override { KorFreeStringResources(); }
};

TEST_F(ErrorText, EveryMappedStatusReadsItsMessage) {
  int mapped = 0;
  for (const MapRow& row : kMapRows) {
    for (int32_t s = row.first; s <= row.last; ++s, ++mapped) {
      SCOPED_TRACE(s);
      const unsigned message = row.message + static_cast<unsigned>(s - row.first);
      // Starts at -1, which is neither of the two real answers, so a call that never set it would
      // show.
      int result = -1;
      const std::string text = errorText(s, &result);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(text, messageText(message));
      EXPECT_LT(text.size() + 1, kKorErrorTextSize);
      EXPECT_EQ(KorMessageOfStatus(s), message);

      wchar_t wide[kKorErrorTextSize];
      EXPECT_EQ(KorGetErrorTextW(status(s), wide), 1);
      // Widening character by character matches only while the texts are plain ASCII.
      EXPECT_EQ(std::wstring(wide), std::wstring(text.begin(), text.end()));
    }
  }
  // Guards the table itself: a row dropped or shortened by mistake would otherwise just mean fewer
  // checks.
  EXPECT_EQ(mapped, 589);
}

TEST_F(ErrorText, StatusesWithoutARowReadAsTheFallback) {
  for (int32_t s : kStatusesWithoutRow) {
    int result = -1;
    EXPECT_EQ(errorText(s, &result), kFallback) << s;
    EXPECT_EQ(result, 0) << s;
  }
  // 608 is the first number past the last row. 8001 is a message number, the one status 519 reads,
  // and must not be accepted as a status.
  for (int32_t s : {0, -1, 608, 8001, INT_MIN, INT_MAX}) {
    int result = -1;
    EXPECT_EQ(errorText(s, &result), kFallback) << s;
    EXPECT_EQ(result, 0) << s;
    wchar_t wide[kKorErrorTextSize];
    EXPECT_EQ(KorGetErrorTextW(status(s), wide), 0);
  }
  int result = -1;
  // Row {298, 304, 306} sends 304 to message 306 + 6 = 312. Having a row makes the result 1
  // although the text is the same as for an unmapped status.
  EXPECT_EQ(errorText(304, &result), kFallback);  // mapped onto the fallback message itself
  EXPECT_EQ(result, 1);
}

TEST_F(ErrorText, TextsOtherPartsQuote) {
  const struct {
    int32_t status;
    const char* text;
  } cases[] = {
      {1, "OK: The operation was successful."},
      {3, "The requested controller does not exist."},
      {4, "All controllers on the system have been iterated."},
      {5, "Buffer allocated to return data is too small."},
      {9, "The handle used in the call is not valid for this process."},
      {10, "There are no more devices in the search list."},
      {12, "The specified device was not found."},
      {29, "The specified option for the failover routine is invalid."},
      {418, "The cluster partner adapter is not found."},
      {485, "failed to create mutex"},
      {493, "failed to create thread"},
      {475, "Failed to open adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
      {479, "The driver could not execute the requested IOCTL sssssssssssssssssssssssss, "
            "nnn=ssssssssssssssssssssssssssssss."},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(c.status), c.text) << c.status;
}

TEST_F(ErrorText, PutChangesOnlyMappedStatusesAndKeepsTheLength) {
  char caller[] = "client text";
  EXPECT_EQ(KorPutErrorTextA(status(52), caller), 0);
  EXPECT_STREQ(caller, "client text");
  // Status 52 reads as the fallback, so a put that wrote through to that message would change the
  // text of all the unmapped statuses at once.
  EXPECT_EQ(messageText(kKorFallbackMessage), kFallback);

  const std::string longText(400, 'Z');
  EXPECT_EQ(KorPutErrorTextA(status(1), longText.c_str()), 1);
  // A stored text cannot outgrow the one it replaces: "OK: The operation was successful." has 33
  // characters, so 33 of the 400 are kept.
  EXPECT_EQ(errorText(1), std::string(33, 'Z'));
  EXPECT_EQ(KorPutErrorTextA(status(1), "short"), 1);
  EXPECT_EQ(errorText(1), "short");
}

TEST_F(ErrorText, WidePutIsCutBeforeTheStore) {
  const std::wstring longText(400, L'W');
  EXPECT_EQ(KorPutErrorTextW(status(479), longText.c_str()), 1);
  // The unfilled text of 479 is 111 characters long, 55 of them in its two s slots, and that
  // length is the limit.
  EXPECT_EQ(errorText(479), std::string(111, 'W'));
  EXPECT_EQ(KorPutErrorTextW(status(52), L"nothing"), 0);

  // Outside the C locale's characters: refused, the text stays.
  EXPECT_EQ(KorPutErrorTextW(status(1), L"Z\u0141"), 0);
  EXPECT_EQ(errorText(1), "OK: The operation was successful.");
}

TEST_F(ErrorText, FilledSlotsReadThroughTheirStatuses) {
  ASSERT_EQ(KorFormatDriverError("KORCTL_SEND_RAW_SRB", EIO), 0);
  // The description slot holds 30 characters, so a longer system message is cut to fit.
  const std::string eio = std::string(std::strerror(EIO)).substr(0, 30);
  // The number is right-aligned in its three-character slot, giving "  5" after the text's own
  // space. The name is shorter than its slot, and the unused part is dropped instead of being
  // padded before the comma.
  EXPECT_EQ(errorText(479),
            "The driver could not execute the requested IOCTL KORCTL_SEND_RAW_SRB,   5=" + eio + ".");
  wchar_t wide[kKorErrorTextSize];
  EXPECT_EQ(KorGetErrorTextW(status(479), wide), 1);
  EXPECT_EQ(wide[0], L'T');

  const std::string acces = std::string(std::strerror(EACCES)).substr(0, 30);
  // Lambdas without captures convert to plain function pointers, which lets calls with different
  // arguments share one table.
  const struct {
    int (*fill)();
    int32_t status;
    std::string text;
  } cases[] = {
      {[] { return KorFormatLockOpenError(EACCES); }, 475,
       " 13=" + acces + "."},
      {[] { return KorFormatLockCloseError(EACCES); }, 476, " 13=" + acces + "."},
      {[] { return KorFormatLockCreateError(EACCES); }, 477, " 13=" + acces + "."},
      {[] { return KorFormatLockFcntlError(EACCES); }, 478, " 13=" + acces + "."},
      {[] { return KorFormatMarkDeleteError(EACCES); }, 481, " 13=" + acces + "."},
      {[] { return KorFormatDeleteTempFileError("restore", EACCES); }, 483,
       "restore caused  13=" + acces + "."},
      {[] { return KorFormatDebugFileError(EACCES); }, 502, " 13=" + acces + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_EQ(c.fill(), 0);
    const std::string text = errorText(c.status);
    // Without this stop, a text shorter than the expected ending would make the subtraction below
    // wrap around to a huge offset.
    ASSERT_GE(text.size(), c.text.size());
    EXPECT_EQ(text.substr(text.size() - c.text.size()), c.text);
    // A leftover run of s would mean that a slot was only partly overwritten.
    EXPECT_EQ(text.find("sss"), std::string::npos);
  }
  // The loop compares endings only, so one text is checked whole; the two spaces are the text's
  // own and the padding of " 13".
  EXPECT_EQ(errorText(475), "Failed to open adapter lock file,  13=" + acces + ".");
}

}  // namespace
