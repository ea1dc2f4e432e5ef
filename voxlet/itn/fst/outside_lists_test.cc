// Sentences whose words are on none of the grammars' lists: nouns of both
// genders after a number, places before a postal code, names before a Roman
// numeral, telephone numbers in the shapes each country writes them, day and
// month beside fractions, decades of any century. What the grammars read
// here they read by rule or from a dictionary; the same frames with nouns
// drawn from the dictionaries are in lexicon_tables_test.cc.
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

// Holds one test per language, each handing check() a language code and titled groups of pairs: a
// written sentence, then the spoken sentence expected for it. The groups work by contrast, placing
// the same digits or signs in different surroundings so that a rule which reaches too far breaks a
// neighbouring row. A new case is therefore best added together with the sentence that must not
// change its reading. The tests share no state and may run in any order.
TEST(OutsideLists, Spanish) {
  check("es", {
      {"number before a noun",
       {
           {"Hay 21 sillas.", "Hay veintiuna sillas."},
           {"Tiene 1 caballo.", "Tiene un caballo."},
           {"Compré 1 lámpara.", "Compré una lámpara."},
           {"Vendió 31 bicicletas.", "Vendió treinta y una bicicletas."},
           {"Ganó 21 medallas.", "Ganó veintiuna medallas."},
           {"Tiene 500 vacas.", "Tiene quinientas vacas."},
           {"Abrieron 201 universidades.", "Abrieron doscientas una universidades."},
           {"Hubo 1 reunión.", "Hubo una reunión."},
           {"Hay 21 árboles.", "Hay veintiún árboles."},
           {"Compró 1 sofá.", "Compró un sofá."},
           {"Hay 3.000.000 habitantes.", "Hay tres millones de habitantes."},
           {"Llegaron 1.000.000 turistas.", "Llegaron un millón de turistas."},
           {"Cuesta 2.500.000.000 euros.", "Cuesta dos mil quinientos millones de euros."},
       }},
      {"number as a label",
       {
           {"La línea 1 sale tarde.", "La línea uno sale tarde."},
           {"El capítulo 21 empieza así.", "El capítulo veintiuno empieza así."},
           {"Vive en el piso 21.", "Vive en el piso veintiuno."},
           {"Es el 1 de la lista.", "Es el uno de la lista."},
       }},
      {"date or fraction",
       {
           {"Llega el 3/5.", "Llega el tres de mayo."},
           {"Vuelve el 3/11.", "Vuelve el tres de noviembre."},
           {"Desde el 2/4 hasta el 9/4.", "Desde el dos de abril hasta el nueve de abril."},
           {"Ganó 1/3 de los votos.", "Ganó un tercio de los votos."},
           {"Ganó el 1/3 de los votos.", "Ganó un tercio de los votos."},
           {"Comió 2/5 de la tarta.", "Comió dos quintos de la tarta."},
           {"Pagó 3/4 del precio.", "Pagó tres cuartos del precio."},
           {"Añade 1/3 de taza.", "Añade un tercio de taza."},
       }},
      {"time",
       {
           {"Son las 14.30 h.", "Son las catorce y treinta."},
           {"Abre a las 9.15.", "Abre a las nueve y quince."},
           {"Cierra a las 20.00 horas.", "Cierra a las veinte en punto."},
       }},
      {"telephone",
       {
           {"Llama al 612345678.", "Llama al seis uno dos, tres cuatro cinco, seis siete ocho."},
           {"Llama al +34612345678.", "Llama al más tres cuatro, seis uno dos, tres cuatro cinco, seis siete ocho."},
           {"Llama al +34 612 345 678.", "Llama al más tres cuatro, seis uno dos, tres cuatro cinco, seis siete ocho."},
           {"Llama al 0034 612 345 678.", "Llama al cero cero tres cuatro, seis uno dos, tres cuatro cinco, seis siete ocho."},
       }},
      {"regnal numbers",
       {
           {"Reinó Ramiro II.", "Reinó Ramiro segundo."},
           {"Ordoño III murió joven.", "Ordoño tercero murió joven."},
           {"La reina Urraca I gobernó.", "La reina Urraca primera gobernó."},
           {"Bajo Ptolomeo XII.", "Bajo Ptolomeo doce."},
       }},
      {"mixed numbers before a unit",
       {
           {"Corrió 3 1/2 kilómetros.", "Corrió tres kilómetros y medio."},
           {"Tardó 2 1/2 horas.", "Tardó dos horas y media."},
           {"Esperó 1 1/2 horas.", "Esperó una hora y media."},
           {"Caminó 1 1/2 kilómetros.", "Caminó un kilómetro y medio."},
       }},
  });
}

// The word for 1 needs both gender and case. Hund is "einen" as the object of hat or kaufte, while
// Held after ist and Baum after stand stay "ein" as subject forms. Prepositions decide too: Für
// gives "einen Moment", Vor "einem Jahr", mit "einer Freundin". As a label after Zimmer or Linie
// it is plain "eins".
TEST(OutsideLists, German) {
  // A hyphen between digits is a pause in 1234-5678 but "bis" in 10-15 and 1990-1995. A dot after
  // a number is an ordinal mark in "3. Quartal" and a sentence end in "3. Leider"; the capital
  // that follows cannot tell them apart, as German nouns have one too. In "unter Rudolf II." the
  // dot does both jobs, so it stays after "dem Zweiten", whose ending follows the dative. Decades
  // count in hundreds up to 1900er, while 2030er starts from "zweitausend".
  check("de", {
      {"number before a noun",
       {
           {"Ich habe 1 Katze.", "Ich habe eine Katze."},
           {"Wir brauchen 1 Lampe.", "Wir brauchen eine Lampe."},
           {"Sie fand 1 Lösung.", "Sie fand eine Lösung."},
           {"Es gibt 1 Möglichkeit.", "Es gibt eine Möglichkeit."},
           {"Er hatte 1 Gelegenheit.", "Er hatte eine Gelegenheit."},
           {"Sie gründeten 1 Gesellschaft.", "Sie gründeten eine Gesellschaft."},
           {"Er bestellte 1 Pizza.", "Er bestellte eine Pizza."},
           {"Dort spielte 1 Mädchen.", "Dort spielte ein Mädchen."},
           {"Er hat 1 Hund.", "Er hat einen Hund."},
           {"Er kaufte 1 Hund.", "Er kaufte einen Hund."},
           {"Sie sah 1 Vogel am Fenster.", "Sie sah einen Vogel am Fenster."},
           {"Er ist 1 Held.", "Er ist ein Held."},
           {"Dort stand 1 Baum.", "Dort stand ein Baum."},
           {"Für 1 Moment war es still.", "Für einen Moment war es still."},
           {"Nach 1 Pause ging es weiter.", "Nach einer Pause ging es weiter."},
           {"Vor 1 Jahr war das.", "Vor einem Jahr war das."},
           {"Er kam mit 1 Freundin.", "Er kam mit einer Freundin."},
       }},
      {"number as a label",
       {
           {"Er wohnt in Zimmer 1.", "Er wohnt in Zimmer eins."},
           {"Der Zug hält an Bahnsteig 1 Richtung Süden.", "Der Zug hält an Bahnsteig eins Richtung Süden."},
           {"Linie 1 fährt nicht.", "Linie eins fährt nicht."},
       }},
      {"telephone or range",
       {
           {"Ruf an: (030) 1234-5678.", "Ruf an: null drei null, eins zwei drei vier, fünf sechs sieben acht."},
           {"Mobil: 01712345678.", "Mobil: null eins sieben eins, zwei drei vier fünf sechs sieben acht."},
           {"Ruf an: +491712345678.", "Ruf an: plus vier neun, eins sieben eins, zwei drei vier fünf sechs sieben acht."},
           {"Die Kennung ist 4711-2345.", "Die Kennung ist vier sieben eins eins, zwei drei vier fünf."},
           {"Es kostet 10-15 Euro.", "Es kostet zehn bis fünfzehn Euro."},
           {"In den Jahren 1990-1995 wuchs sie.",
            "In den Jahren neunzehnhundertneunzig bis neunzehnhundertfünfundneunzig wuchs sie."},
       }},
      {"regnal numbers",
       {
           {"Richard III. war König.", "Richard der Dritte war König."},
           {"Konrad III. starb früh.", "Konrad der Dritte starb früh."},
           {"Katharina II. regierte lange.", "Katharina die Zweite regierte lange."},
           {"Das geschah unter Rudolf II.", "Das geschah unter Rudolf dem Zweiten."},
           {"Er las Band II.", "Er las Band zwei."},
       }},
      {"decades",
       {
           {"Die 1900er Jahre.", "Die neunzehnhunderter Jahre."},
           {"Die 1870er waren wild.", "Die achtzehnhundertsiebziger waren wild."},
           {"Das war in den 1750er-Jahren.", "Das war in den siebzehnhundertfünfziger-Jahren."},
           {"Die 2030er werden heiß.", "Die zweitausenddreißiger werden heiß."},
           {"Die 50er waren bunt.", "Die fünfziger waren bunt."},
       }},
      {"ordinal or sentence end",
       {
           {"Sie wurde 3. Leider nicht mehr.", "Sie wurde drei. Leider nicht mehr."},
           {"Wir waren 5. Abends kamen mehr.", "Wir waren fünf. Abends kamen mehr."},
           {"Im 3. Quartal stieg der Umsatz.", "Im dritten Quartal stieg der Umsatz."},
           {"Das 2. Kapitel ist lang.", "Das zweite Kapitel ist lang."},
           {"Die 5. Symphonie ist berühmt.", "Die fünfte Symphonie ist berühmt."},
           {"Er belegte den 7. Rang.", "Er belegte den siebten Rang."},
           {"Das war unser 2. Ausflug.", "Das war unser zweiter Ausflug."},
       }},
  });
}

// Length alone does not make a telephone number or a postal code. Ten digits before रुपये are an
// amount, and 201001 before वोट is a count, though the same 201001 after a place and a dash is
// read digit by digit.
TEST(OutsideLists, Hindi) {
  // Mobile numbers split five and five, with a leading 0 or +91 spoken as a group of its own. The
  // dash before a postal code disappears, whereas a comma stays. Grouping follows lakh and crore:
  // 12,34,567 is 12 lakh, 34 thousand, 567, and the rupee sign is spoken after the amount.
  check("hi", {
      {"telephone",
       {
           {"मेरा नंबर 9876543210 है।", "मेरा नंबर नौ आठ सात छह पाँच, चार तीन दो एक शून्य है।"},
           {"कॉल करें +919876543210 पर।", "कॉल करें प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य पर।"},
           {"फोन 09876543210 पर करें।", "फोन शून्य, नौ आठ सात छह पाँच, चार तीन दो एक शून्य पर करें।"},
           {"संपर्क: +91 98765-43210", "संपर्क: प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य"},
           {"फोन (011) 2345 6789 है।", "फोन शून्य एक एक, दो तीन चार पाँच, छह सात आठ नौ है।"},
           {"कुल 1234567890 रुपये।", "कुल एक अरब तेईस करोड़ पैंतालीस लाख सड़सठ हज़ार आठ सौ नब्बे रुपये।"},
       }},
      {"postal code",
       {
           {"गाज़ियाबाद - 201001", "गाज़ियाबाद दो शून्य एक शून्य शून्य एक"},
           {"सूरत, 395003", "सूरत, तीन नौ पाँच शून्य शून्य तीन"},
           {"मकान 12, गली 4, मेरठ - 250001", "मकान बारह, गली चार, मेरठ दो पाँच शून्य शून्य शून्य एक"},
           {"कुल 201001 वोट पड़े।", "कुल दो लाख एक हज़ार एक वोट पड़े।"},
       }},
      {"lakh grouping",
       {
           {"₹12,34,567 का घर।", "बारह लाख चौंतीस हज़ार पाँच सौ सड़सठ रुपये का घर।"},
           {"आबादी 1,23,45,678 है।", "आबादी एक करोड़ तेईस लाख पैंतालीस हज़ार छह सौ अठहत्तर है।"},
       }},
  });
}

// Only 1 and numbers ending in it, such as 21, show gender here; problème takes "un" despite its
// final e.
TEST(OutsideLists, French) {
  // Ier is the one ordinal among the regnal rows; II and III are cardinals, unlike the Spanish
  // ones. Telephone digits go in pairs, so 0612345678 starts "zéro six, douze". After +33 the 0 is
  // gone, which leaves a single "six" before the pairs. The same 3/5 is a date after "le" and a
  // fraction before "du gâteau".
  check("fr", {
      {"number before a noun",
       {
           {"Il a 21 chaises.", "Il a vingt et une chaises."},
           {"J'ai 1 idée.", "J'ai une idée."},
           {"Il faut 1 solution.", "Il faut une solution."},
           {"Il a 1 guitare.", "Il a une guitare."},
           {"Il a 1 chien.", "Il a un chien."},
           {"Il a 21 stylos.", "Il a vingt et un stylos."},
           {"On a 1 problème.", "On a un problème."},
       }},
      {"regnal numbers",
       {
           {"Clovis Ier fut roi.", "Clovis premier fut roi."},
           {"Catherine II régna.", "Catherine deux régna."},
           {"Childéric III fut déposé.", "Childéric trois fut déposé."},
       }},
      {"telephone",
       {
           {"Appelez le 0612345678.", "Appelez le zéro six, douze, trente-quatre, cinquante-six, soixante-dix-huit."},
           {"Appelez le +33612345678.",
            "Appelez le plus trois trois, six, douze, trente-quatre, cinquante-six, soixante-dix-huit."},
       }},
      {"date or fraction",
       {
           {"Rendez-vous le 3/5.", "Rendez-vous le trois mai."},
           {"Il a mangé 3/5 du gâteau.", "Il a mangé trois cinquièmes du gâteau."},
       }},
  });
}

// A plural s on 1000 or 100 drops the count and leaves the bare scale word, but 1800s keeps it: 18
// hundreds.
TEST(OutsideLists, English) {
  check("en", {
      {"counts of a scale",
       {
           {"1000s of fans came.", "thousands of fans came."},
           {"100s of people waited.", "hundreds of people waited."},
           {"In the 1800s it grew.", "In the eighteen hundreds it grew."},
       }},
      {"regnal numbers",
       {
           {"Henry VIII had six wives.", "Henry the Eighth had six wives."},
           {"Elizabeth II was crowned.", "Elizabeth the Second was crowned."},
           {"Pope Pius IX died.", "Pope Pius the Ninth died."},
           {"Charles I lost his head.", "Charles the First lost his head."},
           {"Then I left.", "Then I left."},
           {"Malcolm X spoke.", "Malcolm X spoke."},
           {"World War II ended.", "World War two ended."},
       }},
  });
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
