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
      {"itn", "flight two oh five", "flight 205"},
      {"itn", "gate one oh two", "gate 102"},
      // A code's letters that also write a Roman numeral.
      {"de", "Der Plan XV-653 gilt.", "Der Plan XV-653 gilt."},
      {"es", "El plan XV-653 está listo.", "El plan XV-653 está listo."},
      // Both ends below zero: the dash is the range's, the minus a sign.
      {"fr", "-5 – -3 €", "moins cinq à moins trois euros"},
      {"es", "-5 – -3 €", "menos cinco a menos tres euros"},
      {"de", "-5 – -3 °C", "minus fünf bis minus drei Grad Celsius"},
      // A leading zero writes a day or a month, never a share; so does a
      // word of a date before it.
      {"de", "Termin 12/03", "Termin zwölfter März"},
      {"de", "Lieferung am 12/3.", "Lieferung am zwölften März."},
      {"ja", "12/03まで", "十二月三日まで"},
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

TEST(ReportedValues, SignsSlashesScoresAndNumbersToDialKeepTheirValues) {
  expect_all({
      // A minus sign after a comma or a word signs its number; it is no range's dash.
      {"en", "Temperatures fell to -5 overnight, -3 by noon.",
       "Temperatures fell to minus five overnight, minus three by noon."},
      {"de", "Tiefstwerte heute: Berlin -5, Hamburg -3.", "Tiefstwerte heute: Berlin minus fünf, Hamburg minus drei."},
      {"es", "Mínimas de hoy: Madrid -5, Burgos -3.", "Mínimas de hoy: Madrid menos cinco, Burgos menos tres."},
      {"fr", "Il a fait -5 la nuit, -3 à midi.", "Il a fait moins cinq la nuit, moins trois à midi."},
      {"ja", "夜は-5、昼は-3でした。", "夜はマイナス五、昼はマイナス三でした。"},
      {"zh", "今天最低气温：北京-5，哈尔滨-3。", "今天最低气温：北京负五，哈尔滨负三。"},
      {"hi", "रात में तापमान -5, दोपहर तक -3 रहा।", "रात में तापमान ऋण पाँच, दोपहर तक ऋण तीन रहा।"},
      // Slash dates beside a label or a date word after them; names that are no dates.
      {"en", "Due: 5/20.", "Due: may twentieth."},
      {"zh", "12/31截止。", "十二月三十一日截止。"},
      {"en", "It runs 24/7.", "It runs twenty four seven."},
      {"en", "Since 9/11 things changed.", "Since nine eleven things changed."},
      {"en", "Add 9/11 of the cake.", "Add nine elevenths of the cake."},
      // French and Spanish write the day first.
      {"fr", "Valable du 1/7 au 15/7.", "Valable du premier juillet au quinze juillet."},
      {"es", "Llegamos el 3/8.", "Llegamos el tres de agosto."},
      // Thousands parted by spaces, scores, numbers to dial, a percentage range.
      {"en", "1 000 000", "one million"},
      {"hi", "1 000 000", "दस लाख"},
      {"en", "We sold 5 000 copies.", "We sold five thousand copies."},
      {"de", "Das Spiel endete 3-2.", "Das Spiel endete drei zu zwei."},
      {"de", "Es steht 2-2.", "Es steht zwei zu zwei."},
      {"de", "Es steht 1-3.", "Es steht eins bis drei."},
      {"en", "Dial 0800 123 456", "Dial zero eight zero zero, one two three, four five six"},
      {"es", "Llama al 0800 123 456.", "Llama al cero ocho cero cero, uno dos tres, cuatro cinco seis."},
      {"en", "Call 911!", "Call nine one one!"},
      {"en", "Call 911 now.", "Call nine one one now."},
      {"en", "Call 100 guests.", "Call one hundred guests."},
      {"zh", "0.5-1.5%", "百分之零点五到百分之一点五"},
  });
}

TEST(ReportedValues, SignsBesideCurrenciesListsAndCodesKeepTheirValues) {
  expect_all({
      {"de", "-3,99 €", "minus drei Euro und neunundneunzig Cent"},
      {"fr", "-3,99 €", "moins trois euros et quatre-vingt-dix-neuf centimes"},
      {"zh", "-1、-2和-3", "负一、负二和负三"},
      {"ja", "2と-3", "二とマイナス三"},
      {"de", "±0,5 mm", "± null Komma fünf Millimeter"},
      // Kept as written: a code's value.
      {"de", "PIN-1234", "PIN-1234"},
      {"ja", "PIN-7048を入力してください。", "PIN七〇四八を入力してください。"},
      {"de", "1 Brief oder 2 Briefe", "ein Brief oder zwei Briefe"},
      // A minus after the currency sign; decimals of a number the grammar cut.
      {"en", "$-5", "minus five dollars"},
      {"zh", "¥-500", "负五百元"},
      {"zh", "余额为-545.20元。", "余额为负五百四十五点二零元。"},
      {"ja", "-545.02ドル", "マイナス五百四十五点〇二ドル"},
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
