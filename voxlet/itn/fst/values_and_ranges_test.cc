// Sentences whose numbers a reader hears as a different value when a
// grammar reads them wrong: ranges written with a hyphen, an en dash or an
// em dash before a unit or the hour word, scores, toll-free numbers, a
// telephone number before a word, a count before an abbreviation, and
// "un" agreeing in any number that ends in it.
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

// The three rows differ in the mark between the numbers (en dash, hyphen, em dash) and all expect
// "bis", so the mark alone must not change the reading. What follows decides it: "9-18 Uhr" is a
// span, while the German score sentences in the grouped-digits test expect "zu" for the same
// hyphen.
TEST(ValuesAndRanges, German) {
  check("de", {{"a range before the hour word or a unit",
                {
                    {"Sprechzeiten 14–17 Uhr.", "Sprechzeiten vierzehn bis siebzehn Uhr."},
                    {"Geöffnet 9-18 Uhr.", "Geöffnet neun bis achtzehn Uhr."},
                    {"Der Weg ist 5—10 km lang.", "Der Weg ist fünf bis zehn Kilometer lang."},
                }}});
}

// Both ends of a range take the same kind of reading: 1990-1995 is two years, 30-45 two cardinals.
// The ordinal rows bracket a length limit: 15 digits are spoken, 19 stay exactly as written,
// suffix included. The last group guards against a range rule that takes too much: 555-1234 is
// read digit by digit with a comma at the hyphen, and 2-1 after "won" keeps its hyphen and gets no
// "to".
TEST(ValuesAndRanges, English) {
  check("en", {{"a range written with a hyphen or a dash",
                {
                    {"Read pages 30-45 tonight.", "Read pages thirty to forty five tonight."},
                    {"It ran from 1990-1995.", "It ran from nineteen ninety to nineteen ninety five."},
                    {"It ran 2010—2015.", "It ran twenty ten to twenty fifteen."},
                    {"It weighs 5-10 kg.", "It weighs five to ten kilograms."},
                }},
               {"an ordinal longer than ordinals are said to",
                {
                    {"It was the 1234567890123456789th try.", "It was the 1234567890123456789th try."},
                    {"It was the 123456789012345th try.",
                     "It was the one hundred twenty three trillion four hundred fifty six billion seven hundred eighty "
                     "nine million twelve thousand three hundred forty fifth try."},
                }},
               {"a hyphen that joins no range",
                {
                    {"Call 555-1234 now.", "Call five five five, one two three four now."},
                    {"They won 2-1 at home.", "They won two-one at home."},
                }}});
}

// The count shortens before a noun even when that noun stays an abbreviation: 1 gives "un" and 21
// "veintiún", not "uno" or "veintiuno". Nine digits in threes read the same with spaces or
// hyphens, and the word after them must not turn them into a count of millions.
TEST(ValuesAndRanges, Spanish) {
  check("es", {{"a count before an abbreviation",
                {
                    {"Compré 1 CD.", "Compré un CD."},
                    {"Tiene 21 PC.", "Tiene veintiún PC."},
                }},
               {"a telephone number before a word",
                {
                    {"Llama al 612 345 678 mañana.", "Llama al seis uno dos, tres cuatro cinco, seis siete ocho mañana."},
                    {"Llama al 712-345-678 hoy.", "Llama al siete uno dos, tres cuatro cinco, seis siete ocho hoy."},
                }},
               {"a range written with a dash",
                {
                    {"Vinieron 10–12 personas.", "Vinieron diez a doce personas."},
                    {"Corrió 5-10 km.", "Corrió cinco a diez kilómetros."},
                }}});
}

// Agreement follows the noun and looks at the end of the number: 501 voitures ends in "une", 101
// chevaux in "un". For "21 t" the gender comes from the expanded unit, "tonnes", so the unit has
// to be known before the number is worded.
TEST(ValuesAndRanges, French) {
  check("fr", {{"un agrees in any number that ends in it",
                {
                    {"Il a 501 voitures.", "Il a cinq cent une voitures."},
                    {"Elle a lu 1001 pages.", "Elle a lu mille une pages."},
                    {"Il y a 201 maisons.", "Il y a deux cent une maisons."},
                    {"Il a 101 chevaux.", "Il a cent un chevaux."},
                    {"Elle pèse 21 t.", "Elle pèse vingt et une tonnes."},
                }},
               {"a Roman numeral after a noun with its article elided",
                {
                    {"L'étape IV commence.", "L'étape quatre commence."},
                    {"Voir l'annexe XII.", "Voir l'annexe douze."},
                }},
               {"a range written with a dash",
                {
                    {"Il faut 10–15 minutes.", "Il faut dix à quinze minutes."},
                    {"Il a couru 5-10 km.", "Il a couru cinq à dix kilomètres."},
                }}});
}

// In the score rows "से" already follows the digits as a postposition, so 2-1 keeps its hyphen; in
// 10-15% it is the word that joins the two ends. The toll-free rows keep the 4-3-4 grouping, a
// comma at each break, whether spaces or hyphens part it. The 25-digit ordinal stays whole with
// its suffix.
TEST(ValuesAndRanges, Hindi) {
  check("hi", {{"a score before a verb of winning or losing",
                {
                    {"भारत ने मैच 2-1 से जीता।", "भारत ने मैच दो-एक से जीता।"},
                    {"उन्होंने उसे 3-0 से हराया।", "उन्होंने उसे तीन-शून्य से हराया।"},
                }},
               {"a toll-free number in its groups",
                {
                    {"1800 425 1234 पर कॉल करें।", "एक आठ शून्य शून्य, चार दो पाँच, एक दो तीन चार पर कॉल करें।"},
                    {"1800-425-1234 पर कॉल करें।", "एक आठ शून्य शून्य, चार दो पाँच, एक दो तीन चार पर कॉल करें।"},
                }},
               {"an ordinal longer than ordinals are said to",
                {
                    {"1234567890123456789012345वाँ स्थान", "1234567890123456789012345वाँ स्थान"},
                }},
               {"a unit after a range",
                {
                    {"कीमत 10-15% बढ़ी।", "कीमत दस से पंद्रह प्रतिशत बढ़ी।"},
                    {"दूरी 5-10 km है।", "दूरी पाँच से दस किलोमीटर है।"},
                }}});
}

// Where tokens touch, a range whose end is longer than any number still
// ends where its digits do: the end is said digit by digit, never cut into a
// short end and another number.
TEST(ValuesAndRanges, JapaneseAndChinese) {
  // The end has 25 digits, and each gets its own character after "から", with zero written as 〇.
  check("ja", {{"an end longer than any number",
                {{"3-1234567890123456789012345", "三から一二三四五六七八九〇一二三四五六七八九〇一二三四五"}}}});
  // Same input as the Japanese row, but joined by "到" and with 零 for the zeros, the 10th and 20th
  // digits. A scale word such as 万 or 亿 in the result would mean that part of the end was read as
  // a value.
  check("zh", {{"an end longer than any number",
                {{"3-1234567890123456789012345", "三到一二三四五六七八九零一二三四五六七八九零一二三四五"}}}});
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
