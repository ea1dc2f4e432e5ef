// Sentences users reported read as another value, or losing part of what
// they say, each with what a native speaker says for it; and the sentences
// once reported and mended, which must stay as they are read now.
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

struct Reported {
  const char* lang;  // a language code of nemo_tn_fst, or "itn" for English spoken to written
  const char* written;
  const char* said;
};

std::string read(const Reported& r) {
  if (std::string(r.lang) != "itn") return tn(r.written, r.lang);
  char* s = nemo_normalize_sentence(r.written);
  if (s == nullptr) return "<NULL>";
  std::string out(s);
  nemo_free_string(s);
  return out;
}

void expect_all(const std::vector<Reported>& cases) {
  std::size_t right = 0;
  for (const Reported& r : cases) {
    const std::string got = read(r);
    EXPECT_EQ(got, r.said) << r.lang << ": " << r.written;
    right += got == r.said;
  }
  std::cout << "[reported] " << right << " of " << cases.size() << " read right\n";
}

TEST(ReportedValues, AValueIsSaidAsItsOwnValue) {
  expect_all({
      {"zh", "每人200-300元。", "每人二百到三百元。"},
      {"zh", "2000-3000元", "两千到三千元"},
      {"itn", "room four oh two is free", "room 402 is free"},
      // The hour keeps its leading zero: the written form of times the
      // spoken-to-written rules give.
      {"itn", "three forty five p m", "03:45 p.m."},
      {"ja", "5/20までに", "五月二十日までに"},
      {"ja", "12/1まで", "十二月一日まで"},
      {"ja", "-5〜3℃", "マイナス五から三度"},
      {"zh", "-3~5℃", "负三到五摄氏度"},
      {"en", "1998—2002", "nineteen ninety eight to two thousand two"},
      {"zh", "2020–2022年", "二零二零年到二零二二年"},
      {"hi", "1800 3000 1947", "एक आठ शून्य शून्य, तीन शून्य शून्य शून्य, एक नौ चार सात"},
      {"en", "Dial extension 4021.", "Dial extension four zero two one."},
      {"itn", "dial extension four oh two one", "dial extension 4021"},
  });
}

TEST(ReportedValues, ARangeBesideACurrencyDateOrYearSaysAllOfIt) {
  expect_all({
      {"es", "200–300 €", "doscientos a trescientos euros"},
      {"fr", "20–30 €", "vingt à trente euros"},
      {"de", "1.500–2.000 €", "eintausendfünfhundert bis zweitausend Euro"},
      {"en", "£10–15", "ten to fifteen pounds"},
      {"en", "$5–10 million", "five to ten million dollars"},
      {"hi", "₹200-300", "दो सौ से तीन सौ रुपये"},
      {"ja", "3月1日〜3月5日", "三月一日から三月五日"},
      {"ja", "2019年–2021年", "二千十九年から二千二十一年"},
      {"de", "vom 1.–3. Oktober", "vom ersten bis dritten Oktober"},
  });
}

TEST(ReportedValues, CodesMixedNumbersAndFeetAndInchesAreSaid) {
  expect_all({
      {"en", "LH441", "LH four four one"},
      {"en", "N95", "N ninety five"},
      {"en", "B12", "B twelve"},
      {"en", "6 ft 2 in", "six feet two inches"},
      {"de", "1½ Stunden", "eineinhalb Stunden"},
  });
}

// Mended once; read as they are now.
TEST(ReportedValues, EarlierMendsStayRight) {
  expect_all({
      {"zh", "他在2班。", "他在二班。"},
      {"itn", "room four oh two is free", "room 402 is free"},
      {"zh", "5月3日花了5美元。", "五月三日花了五美元。"},
      {"en", "Read pages 30-45 tonight.", "Read pages thirty to forty five tonight."},
      {"en", "It weighs 5-10 kg.", "It weighs five to ten kilograms."},
      {"en", "Call 555-1234 now.", "Call five five five, one two three four now."},
      {"en", "They won 2-1 at home.", "They won two-one at home."},
      {"de", "Sprechzeiten 14–17 Uhr.", "Sprechzeiten vierzehn bis siebzehn Uhr."},
      {"de", "Der Weg ist 5—10 km lang.", "Der Weg ist fünf bis zehn Kilometer lang."},
      {"es", "Vinieron 10–12 personas.", "Vinieron diez a doce personas."},
      {"es", "Llama al 612 345 678 mañana.", "Llama al seis uno dos, tres cuatro cinco, seis siete ocho mañana."},
      {"en", "-3–5 °C", "minus three to five degrees Celsius"},
      {"ja", "-5〜3℃", "マイナス五から三度"},
  });
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
