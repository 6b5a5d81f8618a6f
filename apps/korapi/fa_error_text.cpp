#include "apps/korapi/fa_messages.h"
#include "apps/korapi/fa_context.h"

#include <cstdlib>
#include <cstring>

namespace {

// Status -> message: each row maps the statuses first..last one to one onto the messages
// from `message` on. Rows are searched in order; the first match wins.
struct ErrorTextRow {
  int32_t first;
  int32_t last;
  int32_t message;
};

constexpr ErrorTextRow ErrorTextMap[] = {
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

constexpr bool rowsWellFormed() {
  for (const ErrorTextRow& row : ErrorTextMap)
    if (row.first > row.last || row.message <= 0 ||
        row.message + (row.last - row.first) > kKorHighestMessageId)
      return false;
  return true;
}
static_assert(rowsWellFormed(), "every row maps a range onto message ids");

}  // namespace

unsigned KorMessageOfStatus(int32_t status) {
  for (const ErrorTextRow& row : ErrorTextMap)
    if (status >= row.first && status <= row.last)
      return static_cast<unsigned>(row.message + (status - row.first));
  return 0;
}

extern "C" {

int KorGetErrorTextA(KOR_STATUS status, char* text) {
  const unsigned message = KorMessageOfStatus(status);
  unsigned size = kKorErrorTextSize;
  const int result = KorGetStringA(text, &size, message != 0 ? message : kKorFallbackMessage);
  if (result != 0) text[0] = 0;  // only when the table cannot be built
  return message != 0 && result == 0 ? 1 : 0;
}

int KorGetErrorTextW(KOR_STATUS status, wchar_t* text) {
  KorApiEntryExit trace("KorGetErrorTextW");
  char buffer[kKorErrorTextSize];
  const int result = KorGetErrorTextA(status, buffer);
  buffer[kKorErrorTextSize - 1] = 0;
  if (std::mbstowcs(text, buffer, kKorErrorTextSize) == static_cast<size_t>(-1)) {
    // Bytes the locale cannot read (a client's put may store any) are widened one by one.
    size_t n = 0;
    for (; buffer[n] != 0; ++n) text[n] = static_cast<wchar_t>(static_cast<unsigned char>(buffer[n]));
    text[n] = 0;
  }
  return result;
}

int KorPutErrorTextA(KOR_STATUS status, const char* text) {
  const unsigned message = KorMessageOfStatus(status);
  if (message == 0) return 0;
  unsigned size = kKorErrorTextSize;
  return KorPutStringA(text, &size, message) == 0 ? 1 : 0;
}

int KorPutErrorTextW(KOR_STATUS status, const wchar_t* text) {
  char buffer[kKorErrorTextSize];
  const size_t n = std::wcstombs(buffer, text, kKorErrorTextSize - 1);
  if (n == static_cast<size_t>(-1)) return 0;  // not representable here: nothing is changed
  buffer[n] = 0;
  return KorPutErrorTextA(status, buffer);
}

}  // extern "C"
