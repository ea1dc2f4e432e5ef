// Everyday written sentences per language and class, with what a native
// reader says for them, through nemo_tn_fst: the thousands separators that
// news and shops use, numbers that agree with the noun, dates without the
// words between day and month, the scale words of money, squared and
// compound units, and the sentence ends that are no ordinals.
//
// Each table prints how many of its cases are read right. A case listed
// under `misses` is one we know is still read wrongly; it is counted and
// printed, not asserted, so the figure shows what is left to do.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

namespace {

// Runs one sentence through nemo_tn_fst for the language `lang` and hands the result back as an
// ordinary std::string, so that check() never deals with the C buffer or its release. The text
// crosses as a C string, so it ends at its first NUL byte; the tables hold plain sentences without
// one.
std::string tn(const std::string& text, const char* lang) {
  // The returned pointer is a buffer this function has to give back, so every path that gets a
  // non-null one must reach nemo_free_string. The pointer from c_str() is good for the whole call,
  // because `text` is not touched while it runs.
  char* r = nemo_tn_fst(text.c_str(), lang);
  // This has to come before the copy below: building a std::string from a null pointer is
  // undefined behaviour. The marker text equals no `spoken` entry in the tables, so a null result
  // in `cases` shows up as an ordinary mismatch with its sentence named, and one in `misses`
  // counts as not read right. The run goes on in both cases.
  if (r == nullptr) return "<NULL>";
  // The copy reads up to the terminating NUL and must be made before the buffer is released on the
  // next line; reading `r` after that would be a use after free.
  std::string out(r);
  // The buffer was made on the other side of the C interface, so it goes back through that
  // interface's own release function and not through free() or delete, which might not match the
  // way it was allocated. It is called once per non-null result.
  nemo_free_string(r);
  // `out` has its own storage, so the result stays valid after the buffer is gone, and check() can
  // compare it and print it later.
  return out;
}

// One sentence and its expected reading. Both members are bare pointers that own nothing: the
// tables fill them with string literals, which live as long as the program. A case built from a
// temporary std::string would dangle. Neither may be null, since check() makes a std::string from
// `written` and compares the result with the characters `spoken` points to.
struct Case {
  // A whole sentence and not just the number, because the words around a numeral decide its
  // reading: in the Spanish table "21" is "veintiuna" before "personas", "veintiún" before "días"
  // and "veintiuno" after "El artículo".
  const char* written;
  // The whole sentence as it should come out, including the words that stay as they are. It is
  // compared byte for byte, so capitals, commas and the final full stop count. Some entries end
  // without the stop on purpose: "Wir treffen uns am 02.03." expects "Wir treffen uns am zweiten
  // März", where the last dot belongs to the date.
  const char* spoken;
};

// A named group of cases, filled by position from nested braces: first the name, then the cases,
// then, if there are any, the misses. Changing the order of the members, or putting a new one
// between them, would break or shift every table below.
struct ClassTable {
  // Used just as a label in failure messages and in the printed line. It is not passed to the
  // normalizer, so it selects no grammar, and renaming a table or moving a case from one table to
  // another changes no reading.
  const char* name;
  // Each of these is asserted: a reading that differs in a single byte fails the language's test.
  // A new sentence belongs here once it is read as expected.
  std::vector<Case> cases;
  // The empty default lets a table stop after its cases, as most do; just the German "cardinal"
  // and "ordinal" tables give a third brace group. An entry here can't fail the test whatever the
  // reading is, so once a sentence is read right it has to be moved up to `cases` to be protected
  // against getting worse again.
  std::vector<Case> misses = {};
};

// Goes through the tables of one language in the order written, sends each sentence through tn(),
// and prints one line per table. `lang` is passed on as it stands and also labels the output.
// Asserted and unasserted sentences share one counter, so the printed total covers both, while the
// test's outcome depends on `cases` alone. A table with no entries would print "0 of 0" and pass.
void check(const char* lang, const std::vector<ClassTable>& tables) {
  // Taken by reference, so the vectors of each table are not copied. The tables themselves are
  // temporaries built in the TEST body's call, and they live until check() returns.
  for (const auto& t : tables) {
    // Starts again for each table, so that a printed line speaks for its own class and not for the
    // language as a whole.
    int pass = 0;
    // A mismatch doesn't leave this loop, so one run shows every sentence of the table that is
    // read differently, and the total printed afterwards is complete.
    for (const auto& c : t.cases) {
      // The result is kept in a variable because it is needed twice, for the assertion and for the
      // count; the sentence is normalized once and both look at the same reading.
      const std::string got = tn(c.written, lang);
      // EXPECT and not ASSERT: an ASSERT would return from check() at the first mismatch, skipping
      // the remaining sentences and tables along with the printed line. Since `got` is a
      // std::string, the comparison with the `const char*` is by content and not by address. The
      // message names language, table and written sentence, because all cases share this one
      // source line and the line number alone would not tell them apart.
      EXPECT_EQ(got, c.spoken) << lang << " " << t.name << ": " << c.written;
      // The comparison binds tighter than `+=`, and its bool adds 1 or 0. It is done apart from
      // the assertion because EXPECT_EQ gives back no result to count, so a failed case lowers the
      // figure as well as failing the test.
      pass += got == c.spoken;
    }
    // The same comparison with no assertion around it. A miss that is still read wrongly adds 0
    // and passes silently; one that has come right adds 1, and the higher figure is the only sign
    // of it. For "Er hat 1 Hund." that means the German cardinal line would rise by one with no
    // test changing its outcome.
    for (const auto& c : t.misses) pass += tn(c.written, lang) == c.spoken;
    // The `+` binds tighter than `<<`, so the two sizes are added before they are printed. The
    // German "cardinal" table has 22 cases and 1 miss: with every case right and the miss still
    // wrong it prints "[table] de cardinal: 22 of 23 read right". The figure is printed after the
    // table's failures, if there are any, and goes to standard output even when the test passes.
    std::cout << "[table] " << lang << " " << t.name << ": " << pass << " of " << t.cases.size() + t.misses.size()
              << " read right\n";
  }
}

// Much of this table is about agreement with the noun. Hundreds take its gender, even with a
// thousand in front: "3 400 casas" is "tres mil cuatrocientas", "3 400 votos" is "tres mil
// cuatrocientos". A final one does the same and is also shortened before a masculine noun:
// "veintiuna personas", "veintiún días", but "veintiuno" where no counted noun follows. Ordinals
// behave alike: "3er piso" gives "tercer", "3.º en la general" gives "tercero". When adding a
// case, cover both genders, as a rule for one can spoil the other.
TEST(EverydayTables, Spanish) {
  // The same mark means different things here, so cases come in contrasting sets. A space or a dot
  // groups thousands ("1.500" is "mil quinientos"), but dots also part a date ("3.10.2022"). A
  // hyphen is "a" in "2-1" and "10-12", part of a date in "15-08-2023" and a minus in "-3". A
  // comma opens decimals read digit by digit, so "1,25 kg" is "uno coma dos cinco", whereas in
  // money it splits off the cents: "23,50 €" is "veintitrés euros con cincuenta céntimos", and
  // "0,99 €" drops the euros altogether.
  check("es", {
      {"cardinal",
       {
           {"Llegaron 250 000 personas.", "Llegaron doscientas cincuenta mil personas."},
           {"Hay 3 400 casas en el pueblo.", "Hay tres mil cuatrocientas casas en el pueblo."},
           {"El 25 % de 3 400 votos.", "El veinticinco por ciento de tres mil cuatrocientos votos."},
           {"El pueblo tiene 1.500 habitantes.", "El pueblo tiene mil quinientos habitantes."},
           {"Vinieron 21 personas.", "Vinieron veintiuna personas."},
           {"Leí 101 páginas ayer.", "Leí ciento una páginas ayer."},
           {"Hay 500 hombres y 500 mujeres.", "Hay quinientos hombres y quinientas mujeres."},
           {"Murieron 31 personas.", "Murieron treinta y una personas."},
           {"Solo 1 vez al año.", "Solo una vez al año."},
           {"Viven 47 000 000 de personas.", "Viven cuarenta y siete millones de personas."},
           {"Son 2 000 000 personas.", "Son dos millones de personas."},
           {"Esperamos 2 horas.", "Esperamos dos horas."},
           {"Vale 100.", "Vale cien."},
           {"La temperatura bajó a -3.", "La temperatura bajó a menos tres."},
           {"El equipo ganó 3 a 1.", "El equipo ganó tres a uno."},
           {"Hay 1 000 razones.", "Hay mil razones."},
           {"Éramos 12.", "Éramos doce."},
           {"Cuesta 999 999 pesos.", "Cuesta novecientos noventa y nueve mil novecientos noventa y nueve pesos."},
           {"En 1492 llegó Colón.", "En mil cuatrocientos noventa y dos llegó Colón."},
           {"Pasaron 200 semanas.", "Pasaron doscientas semanas."},
           {"Tenía 15 años.", "Tenía quince años."},
           {"Hubo 700 000 visitas.", "Hubo setecientas mil visitas."},
           {"Tiene 1 año y 3 meses.", "Tiene un año y tres meses."},
           {"Quedan 21 días.", "Quedan veintiún días."},
           {"Faltan 31 kilómetros.", "Faltan treinta y un kilómetros."},
           {"Es el 1 de los 3.", "Es el uno de los tres."},
           {"La tabla 1 muestra los datos.", "La tabla uno muestra los datos."},
           {"El artículo 21 dice eso.", "El artículo veintiuno dice eso."},
           {"El partido terminó 2-1.", "El partido terminó dos a uno."},
           {"Caben 10-12 personas.", "Caben diez a doce personas."},
           {"Cargó 3,5 toneladas.", "Cargó tres coma cinco toneladas."},
       }},
      {"decimal",
       {
           {"Pi es 3,1416.", "Pi es tres coma uno cuatro uno seis."},
           {"Creció un 2,5 %.", "Creció un dos coma cinco por ciento."},
           {"Mide 1,5 m.", "Mide uno coma cinco metros."},
           {"La inflación fue de 0,8 puntos.", "La inflación fue de cero coma ocho puntos."},
           {"Bajó a -2,5 grados.", "Bajó a menos dos coma cinco grados."},
           {"Sacó un 7,5 en el examen.", "Sacó un siete coma cinco en el examen."},
           {"Pesa 1,25 kg.", "Pesa uno coma dos cinco kilogramos."},
           {"El 2,5 por ciento.", "El dos coma cinco por ciento."},
           {"El PIB creció un 1,2 %.", "El PIB creció un uno coma dos por ciento."},
           {"La nota media es 6,75.", "La nota media es seis coma siete cinco."},
           {"Bajó 0,3 puntos.", "Bajó cero coma tres puntos."},
           {"Mide 3,5 cm.", "Mide tres coma cinco centímetros."},
       }},
      {"fraction",
       {
           {"Comí 1/12 de la tarta.", "Comí un doceavo de la tarta."},
           {"Añade 3/4 de taza.", "Añade tres cuartos de taza."},
           {"Usa 2/3 del total.", "Usa dos tercios del total."},
           {"Son 5/16 de pulgada.", "Son cinco dieciseisavos de pulgada."},
           {"Solo 1/100 del total.", "Solo un centésimo del total."},
           {"Apenas 1/30 del total.", "Apenas un treintavo del total."},
           {"Ganó 3/11 de los votos.", "Ganó tres onceavos de los votos."},
           {"Llevo 7/10 del camino.", "Llevo siete décimos del camino."},
           {"Queda 1/15 del plazo.", "Queda un quinceavo del plazo."},
           {"Comí 2/3 de la pizza.", "Comí dos tercios de la pizza."},
           {"Bebió 1/4 de litro.", "Bebió un cuarto de litro."},
           {"Ganó el 1/3 de los votos.", "Ganó el un tercio de los votos."},
           {"Mide 2 1/2 metros.", "Mide dos y medio metros."},
       }},
      {"ordinal",
       {
           {"Quedó en el 125º puesto.", "Quedó en el centésimo vigésimo quinto puesto."},
           {"La 2.ª edición salió.", "La segunda edición salió."},
           {"Vivo en el 3er piso.", "Vivo en el tercer piso."},
           {"Su 50º aniversario.", "Su quincuagésimo aniversario."},
           {"Por 100ª vez.", "Por centésima vez."},
           {"Quedó 12º en la liga.", "Quedó duodécimo en la liga."},
           {"El 1000º visitante.", "El milésimo visitante."},
           {"La 500.ª reunión.", "La quingentésima reunión."},
           {"El 101er día.", "El centésimo primer día."},
           {"Es el 7.º libro.", "Es el séptimo libro."},
           {"Vive en el 4.º piso.", "Vive en el cuarto piso."},
           {"Quedó 3.º en la general.", "Quedó tercero en la general."},
           {"Celebró su 25.º aniversario.", "Celebró su vigésimo quinto aniversario."},
           {"La 1.ª vez que vino.", "La primera vez que vino."},
           {"Es la 10.ª edición.", "Es la décima edición."},
       }},
      {"date",
       {
           {"Llegó el 7 marzo.", "Llegó el siete de marzo."},
           {"Nací el 5 de marzo de 2024.", "Nací el cinco de marzo de dos mil veinticuatro."},
           {"El 31/12/2025 cierra.", "El treinta y uno de diciembre de dos mil veinticinco cierra."},
           {"Vence el 15-08-2023.", "Vence el quince de agosto de dos mil veintitrés."},
           {"Firmado el 3.10.2022.", "Firmado el tres de octubre de dos mil veintidós."},
           {"Estamos en el siglo XXI.", "Estamos en el siglo veintiuno."},
           {"Una casa del siglo XIX.", "Una casa del siglo diecinueve."},
           {"Llegó el 12 octubre 1492.", "Llegó el doce de octubre de mil cuatrocientos noventa y dos."},
           {"Hoy es 2024-01-15.", "Hoy es quince de enero de dos mil veinticuatro."},
           {"Empezó en abril de 2020.", "Empezó en abril de dos mil veinte."},
           {"El 24 de Diciembre cenamos.", "El veinticuatro de diciembre cenamos."},
           {"Reina Felipe VI.", "Reina Felipe sexto."},
           {"Bajo Alfonso XIII.", "Bajo Alfonso trece."},
           {"La reina Isabel II murió.", "La reina Isabel segunda murió."},
           {"El papa Juan Pablo II.", "El papa Juan Pablo segundo."},
           {"Desde el 15/3 hasta el 20/3.", "Desde el quince de marzo hasta el veinte de marzo."},
           {"Llega el 05/03.", "Llega el cinco de marzo."},
           {"Válida del 1 al 15 de marzo.", "Válida del uno al quince de marzo."},
       }},
      {"time",
       {
           {"Quedamos a las 14:30.", "Quedamos a las catorce y treinta."},
           {"Abre a las 9:15 a. m.", "Abre a las nueve y quince de la mañana"},
           {"Cierra a la 1:00.", "Cierra a la una en punto."},
           {"Sale a las 8:05.", "Sale a las ocho y cinco."},
           {"Empieza a las 10:00 h.", "Empieza a las diez en punto."},
           {"Llegó a las 21:45.", "Llegó a las veintiuna y cuarenta y cinco."},
           {"El vuelo sale a las 6:45 h.", "El vuelo sale a las seis y cuarenta y cinco."},
           {"Llegó a las 17:15 horas.", "Llegó a las diecisiete y quince."},
           {"Sale a las 7:00.", "Sale a las siete en punto."},
           {"Llega a las 23:59.", "Llega a las veintitrés y cincuenta y nueve."},
           {"Cerrado de 14:00 a 16:00.", "Cerrado de catorce en punto a dieciséis en punto."},
           {"A las 8:00 a. m.", "A las ocho en punto de la mañana"},
       }},
      {"money",
       {
           {"Cuesta 5 €.", "Cuesta cinco euros."},
           {"Pagué 23,50 €.", "Pagué veintitrés euros con cincuenta céntimos."},
           {"Recaudó 5 millones de €.", "Recaudó cinco millones de euros."},
           {"Invirtió €2,5 millones.", "Invirtió dos coma cinco millones de euros."},
           {"Costó US$ 300.", "Costó trescientos dólares."},
           {"Gana 1.200 € al mes.", "Gana mil doscientos euros al mes."},
           {"Cuesta 0,99 €.", "Cuesta noventa y nueve céntimos."},
           {"Vale 21 €.", "Vale veintiún euros."},
           {"Ganó 1 000 000 €.", "Ganó un millón de euros."},
           {"Solo $1.", "Solo un dólar."},
           {"Son 150 MXN.", "Son ciento cincuenta pesos."},
           {"La tarifa es de 0,15 € por kWh.", "La tarifa es de quince céntimos por kilovatio hora."},
           {"Cuesta 15 €/mes.", "Cuesta quince euros al mes."},
           {"La gasolina está a 1,59 €/l.", "La gasolina está a un euro con cincuenta y nueve céntimos el litro."},
           {"Pagué €5,50.", "Pagué cinco euros con cincuenta céntimos."},
           {"Cuesta 10 000 $.", "Cuesta diez mil dólares."},
           {"Un premio de 3 mil €.", "Un premio de tres mil euros."},
       }},
      {"measure",
       {
           {"Iba a 15 mph.", "Iba a quince millas por hora."},
           {"Un piso de 85 m².", "Un piso de ochenta y cinco metros cuadrados."},
           {"Gasta 12 kWh al día.", "Gasta doce kilovatios hora al día."},
           {"Una finca de 2 ha.", "Una finca de dos hectáreas."},
           {"Estuvo abierto 21 h.", "Estuvo abierto veintiuna horas."},
           {"Pesa 1,5 kg.", "Pesa uno coma cinco kilogramos."},
           {"Va a 100 km/h.", "Va a cien kilómetros por hora."},
           {"Añade 500 ml de agua.", "Añade quinientos mililitros de agua."},
           {"Produce 5 MW.", "Produce cinco megavatios."},
           {"Un procesador de 3 GHz.", "Un procesador de tres gigahercios."},
           {"Hizo -5 °C.", "Hizo menos cinco grados Celsius."},
           {"Carga 200 t.", "Carga doscientas toneladas."},
           {"Carga 1 t.", "Carga una tonelada."},
           {"Subió un 30 %.", "Subió un treinta por ciento."},
           {"Una parcela de 1 200 m².", "Una parcela de mil doscientos metros cuadrados."},
           {"Compra 1/2 kg de queso.", "Compra medio kilogramo de queso."},
           {"Espera 1/2 h más.", "Espera media hora más."},
           {"Añade 3/4 l de leche.", "Añade tres cuartos de litro de leche."},
           {"Una habitación de 3 × 4 m.", "Una habitación de tres por cuatro metros."},
       }},
      {"telephone",
       {
           {"Llama al 612 345 678.", "Llama al seis uno dos, tres cuatro cinco, seis siete ocho."},
           {"Llama al 612 34 56 78.", "Llama al seis uno dos, tres cuatro, cinco seis, siete ocho."},
           {"Marca +34 91 123 45 67.", "Marca más tres cuatro, nueve uno, uno dos tres, cuatro cinco, seis siete."},
           {"O al 91 123 45 67.", "O al nueve uno, uno dos tres, cuatro cinco, seis siete."},
           {"Llama al +52 55 1234 5678.", "Llama al más cinco dos, cinco cinco, uno dos tres cuatro, cinco seis siete ocho."},
           {"El tlf. es 93 456 78 90.", "El teléfono es nueve tres, cuatro cinco seis, siete ocho, nueve cero."},
       }},
      {"electronic and abbreviations",
       {
           {"Escribe a ana@correo.es hoy.", "Escribe a ana arroba correo punto es hoy."},
           {"Mi correo es maria_lopez@gmail.com.", "Mi correo es maria guion bajo lopez arroba gmail punto com."},
           {"Visita www.gobierno.es hoy.", "Visita w w w punto gobierno punto es hoy."},
           {"Vive en la C/ Alcalá, nº 5.", "Vive en la calle Alcalá, número cinco."},
           {"Ver la Pág. 25.", "Ver la página veinticinco."},
           {"Dña. Carmen vive en la C/ Mayor.", "doña Carmen vive en la calle Mayor."},
           {"Frutas, p. ej. peras.", "Frutas, por ejemplo peras."},
           {"El Sr. Pérez y la Dra. Ruiz.", "El señor Pérez y la doctora Ruiz."},
           {"Vive en la Avda. de la Paz.", "Vive en la avenida de la Paz."},
       }},
  });
}

// The dot after a number is the hard part of German: it can mark an ordinal, end the sentence,
// group thousands or part a date. "Er kam am 3. Tag." needs "dritten", but in "Ich habe 3. Dann
// gehe ich." the number stays "drei" and the dot stays a full stop. A capital letter after the dot
// settles nothing, since nouns have one too; compare "Der 1. Preis" with "Sie wurde 3. Die anderen
// nicht." Loosening the rule for one of these can break the other.
TEST(EverydayTables, German) {
  // Two more sets to keep in balance. Ordinals take an ending from what stands before them: "Der
  // 3. Oktober" is "dritte", "Am 3. Mai" is "dritten". A lone 1 has several forms: "eine Woche",
  // "ein Kilo", "eine Million", but "eins" in "Kapitel 1" and "Gleis 1", where it is a label and
  // counts nothing, even though a capitalized noun follows. Years before 2000 are read in
  // hundreds, 1999 as "neunzehnhundertneunundneunzig", while 2024 is "zweitausendvierundzwanzig"
  // and the amount "1.500" is "eintausendfünfhundert".
  check("de", {
      {"cardinal",
       {
           {"Es kamen 250 000 Menschen.", "Es kamen zweihundertfünfzigtausend Menschen."},
           {"Die Stadt hat 1.500 Einwohner.", "Die Stadt hat eintausendfünfhundert Einwohner."},
           {"Es waren 21 Leute da.", "Es waren einundzwanzig Leute da."},
           {"Das Spiel endete 3 zu 1.", "Das Spiel endete drei zu eins."},
           {"Ich habe 3. Dann gehe ich.", "Ich habe drei. Dann gehe ich."},
           {"Es waren 5 Mio. Einwohner.", "Es waren fünf Millionen Einwohner."},
           {"Es gibt 1 Mio. Fälle.", "Es gibt eine Million Fälle."},
           {"Rund 2,5 Mrd. Menschen.", "Rund zwei Komma fünf Milliarden Menschen."},
           {"Wir zählten 1000000 Stimmen.", "Wir zählten eine Million Stimmen."},
           {"Die Temperatur fiel auf -7.", "Die Temperatur fiel auf minus sieben."},
           {"Er ist 101 Jahre alt.", "Er ist einhunderteins Jahre alt."},
           {"Sie kaufte 12 Eier.", "Sie kaufte zwölf Eier."},
           {"Ich bin 1 Woche weg.", "Ich bin eine Woche weg."},
           {"Wir kauften 1 Kilo Äpfel.", "Wir kauften ein Kilo Äpfel."},
           {"Kapitel 1 Einleitung", "Kapitel eins Einleitung"},
           {"Der Zug fährt von Gleis 1 Richtung Köln.", "Der Zug fährt von Gleis eins Richtung Köln."},
           {"Das Spiel endete 2:1.", "Das Spiel endete zwei zu eins."},
           {"Lies die Seiten 10-12.", "Lies die Seiten zehn bis zwölf."},
           {"Es war in den 80er Jahren.", "Es war in den achtziger Jahren."},
           {"Die Musik der 1960er prägte uns.", "Die Musik der neunzehnhundertsechziger prägte uns."},
           {"Heinrich VIII. hatte 6 Frauen.", "Heinrich der Achte hatte sechs Frauen."},
           {"Er war der 3. von 10.", "Er war der dritte von zehn."},
       },
       {
           // "1" before a masculine noun in the accusative.
           {"Er hat 1 Hund.", "Er hat einen Hund."},
       }},
      {"decimal",
       {
           {"Pi ist etwa 3,14.", "Pi ist etwa drei Komma eins vier."},
           {"Das Wachstum lag bei 1,5 Prozent.", "Das Wachstum lag bei eins Komma fünf Prozent."},
           {"Es sind -0,5 Grad.", "Es sind minus null Komma fünf Grad."},
           {"Das BIP wuchs um 1,2 %.", "Das BIP wuchs um eins Komma zwei Prozent."},
           {"Die Note ist 2,3.", "Die Note ist zwei Komma drei."},
           {"Der Kurs liegt bei 0,92 Dollar.", "Der Kurs liegt bei null Komma neun zwei Dollar."},
           {"Er hat 3,5 Kilo abgenommen.", "Er hat drei Komma fünf Kilo abgenommen."},
       }},
      {"fraction",
       {
           {"Nimm 1/4 Liter Milch.", "Nimm ein Viertel Liter Milch."},
           {"Also 2/3 der Leute.", "Also zwei Drittel der Leute."},
           {"Es dauert 3/4 Stunde.", "Es dauert drei Viertel Stunde."},
           {"Es dauert 1 1/2 Stunden.", "Es dauert eineinhalb Stunden."},
       }},
      {"ordinal",
       {
           {"Er kam am 3. Tag.", "Er kam am dritten Tag."},
           {"Im 19. Jh. war das so.", "Im neunzehnten Jahrhundert war das so."},
           {"Mit seinem 2. Album kam der Erfolg.", "Mit seinem zweiten Album kam der Erfolg."},
           {"Der 21. Versuch war gut.", "Der einundzwanzigste Versuch war gut."},
           {"Die 2. große Welle kam.", "Die zweite große Welle kam."},
           {"Das ist der 100. Geburtstag.", "Das ist der einhundertste Geburtstag."},
           {"Sie wurde 3. Die anderen nicht.", "Sie wurde drei. Die anderen nicht."},
           {"Der 1. Preis ging an sie.", "Der erste Preis ging an sie."},
           {"Die 4. Klasse beginnt.", "Die vierte Klasse beginnt."},
           {"Sie feiert ihren 25. Geburtstag.", "Sie feiert ihren fünfundzwanzigsten Geburtstag."},
           {"Zum 2. Mal gewann er.", "Zum zweiten Mal gewann er."},
       },
       {
           // A neuter noun after "ihr", "sein", "ein" takes "-es"; the
           // grammar does not know the noun's gender.
           {"Es ist ihr 2. Album.", "Es ist ihr zweites Album."},
       }},
      {"date",
       {
           {"Wir treffen uns am 02.03.", "Wir treffen uns am zweiten März"},
           {"Wir treffen uns am 02.03. in Berlin.", "Wir treffen uns am zweiten März in Berlin."},
           {"Am 3. Mai 2024 fing es an.", "Am dritten Mai zweitausendvierundzwanzig fing es an."},
           {"Geboren am 5.3.2024 in Berlin.", "Geboren am fünften März zweitausendvierundzwanzig in Berlin."},
           {"Bis zum 31.12.2025 gilt es.", "Bis zum einunddreißigsten Dezember zweitausendfünfundzwanzig gilt es."},
           {"Das Treffen ist am 12. Dezember.", "Das Treffen ist am zwölften Dezember."},
           {"Es geschah im Jahr 1999.", "Es geschah im Jahr neunzehnhundertneunundneunzig."},
           {"Vom 1. Jan. an gilt das.", "Vom ersten Januar an gilt das."},
           {"Bitte bis 15.03.2024 zahlen.", "Bitte bis fünfzehnten März zweitausendvierundzwanzig zahlen."},
           {"Er wurde am 1. Januar 1990 geboren.", "Er wurde am ersten Januar neunzehnhundertneunzig geboren."},
           {"Die Sitzung ist vom 3. bis 5. Mai.", "Die Sitzung ist vom dritten bis fünften Mai."},
           {"Ab dem 1.1.2025 gilt das.", "Ab dem ersten Januar zweitausendfünfundzwanzig gilt das."},
           {"Der 3. Oktober ist ein Feiertag.", "Der dritte Oktober ist ein Feiertag."},
           {"Die Feier ist am 24.12. um 18 Uhr.", "Die Feier ist am vierundzwanzigsten Dezember um achtzehn Uhr."},
       }},
      {"time",
       {
           {"Der Zug fährt um 14:30 Uhr.", "Der Zug fährt um vierzehn Uhr dreißig."},
           {"Wir treffen uns um 9 Uhr.", "Wir treffen uns um neun Uhr."},
           {"Es beginnt um 8.15 Uhr.", "Es beginnt um acht Uhr fünfzehn."},
           {"Um 1:05 Uhr schlief er.", "Um ein Uhr fünf schlief er."},
           {"Von 9 bis 17 Uhr geöffnet.", "Von neun bis siebzehn Uhr geöffnet."},
           {"Geöffnet 9:00 - 18:00 Uhr.", "Geöffnet neun Uhr bis achtzehn Uhr."},
           {"Der Flug geht um 6.45 Uhr.", "Der Flug geht um sechs Uhr fünfundvierzig."},
           {"Es ist 0:30 Uhr.", "Es ist null Uhr dreißig."},
           {"Der Zug kommt um 7:05 Uhr.", "Der Zug kommt um sieben Uhr fünf."},
           {"Der Laden schließt um 20:00 Uhr.", "Der Laden schließt um zwanzig Uhr."},
       }},
      {"money",
       {
           {"Das kostet €5 Millionen.", "Das kostet fünf Millionen Euro."},
           {"Es kostet 5 Mio. €.", "Es kostet fünf Millionen Euro."},
           {"Der Bau kostet 2,5 Mrd. Euro.", "Der Bau kostet zwei Komma fünf Milliarden Euro."},
           {"Er gewann 1 Million Euro.", "Er gewann eine Million Euro."},
           {"Das kostet 23,50 €.", "Das kostet dreiundzwanzig Euro und fünfzig Cent."},
           {"Das kostet 21 €.", "Das kostet einundzwanzig Euro."},
           {"Es kostet 1.299,- €.", "Es kostet eintausendzweihundertneunundneunzig Euro."},
           {"Er zahlte $15 dafür.", "Er zahlte fünfzehn Dollar dafür."},
           {"Sie zahlte 250 000 €.", "Sie zahlte zweihundertfünfzigtausend Euro."},
           {"Die Miete ist 1.200 €/Monat.", "Die Miete ist eintausendzweihundert Euro im Monat."},
           {"Benzin kostet 1,79 €/l.", "Benzin kostet ein Euro und neunundsiebzig Cent pro Liter."},
           {"Das kostet €5,50.", "Das kostet fünf Euro und fünfzig Cent."},
       }},
      {"measure",
       {
           {"Eine Wohnung mit 85 m².", "Eine Wohnung mit fünfundachtzig Quadratmeter."},
           {"Er verbraucht 12 kWh.", "Er verbraucht zwölf Kilowattstunden."},
           {"Es wiegt 1,5 kg.", "Es wiegt eins Komma fünf Kilogramm."},
           {"Ein Feld von 2 ha.", "Ein Feld von zwei Hektar."},
           {"Die Anlage hat 5 MW.", "Die Anlage hat fünf Megawatt."},
           {"Er fuhr 130 km/h.", "Er fuhr einhundertdreißig Kilometer pro Stunde."},
           {"Nimm 2 EL Zucker.", "Nimm zwei Esslöffel Zucker."},
           {"Es sind 1 kWh.", "Es sind eine Kilowattstunde."},
           {"Ein Grundstück mit 1.200 m².", "Ein Grundstück mit eintausendzweihundert Quadratmeter."},
           {"Der Prozessor hat 3 GHz.", "Der Prozessor hat drei Gigahertz."},
           {"Es sind 20 °C.", "Es sind zwanzig Grad Celsius."},
           {"Der Zug hat 15 Min. Verspätung.", "Der Zug hat fünfzehn Minuten Verspätung."},
           {"Er lief die 100 m in 9,58 s.", "Er lief die einhundert Meter in neun Komma fünf acht Sekunden."},
           {"Das kostet 0,30 € pro kWh.", "Das kostet dreißig Cent pro Kilowattstunde."},
           {"Der Preis liegt bei 35 ct/kWh.", "Der Preis liegt bei fünfunddreißig Cent pro Kilowattstunde."},
           {"Ein Zimmer mit 3 × 4 m.", "Ein Zimmer mit drei mal vier Meter."},
           {"Der Tank fasst 50 l.", "Der Tank fasst fünfzig Liter."},
       }},
      {"telephone and electronic",
       {
           {"Ruf 030 1234567 an.", "Ruf null drei null, eins zwei drei vier fünf sechs sieben an."},
           {"Oder +49 30 12345678.", "Oder plus vier neun, drei null, eins zwei drei vier fünf sechs sieben acht."},
           {"Schreib an info@firma.de bitte.", "Schreib an info at firma Punkt de bitte."},
           {"Ruf an: 089/12345678.", "Ruf an: null acht neun, eins zwei drei vier fünf sechs sieben acht."},
           {"Ruf an: +49 (0)89 1234567.", "Ruf an: plus vier neun, acht neun, eins zwei drei vier fünf sechs sieben."},
           {"Mehr auf www.bahn.de.", "Mehr auf w w w Punkt bahn Punkt de."},
       }},
      {"abbreviations",
       {
           {"Das gilt inkl. Versand.", "Das gilt inklusive Versand."},
           {"Er wohnt in der Hauptstr. 5.", "Er wohnt in der Hauptstraße fünf."},
           {"Das ist z. T. richtig.", "Das ist zum Teil richtig."},
           {"Prof. Weber kam ca. um 9 Uhr.", "Professor Weber kam circa um neun Uhr."},
       }},
  });
}

// Digit groups follow the Indian system, three digits and then pairs, and the scale words follow
// it too: 1,50,000 is one lakh fifty thousand, 10,00,000 is ten lakh. Devanagari digits are
// expected to read like Western ones, as the case with one hundred and fifty people shows. Years
// depend on the century: 1990 is read as nineteen hundred ninety, 2024 as two thousand
// twenty-four. Half and three quarters have words of their own.
TEST(EverydayTables, Hindi) {
  // Several cases differ only in their surroundings. 110001 is read digit by digit as a postal
  // code after a city name and a hyphen, but as one lakh ten thousand one when it counts votes.
  // "5-3" after the word for date is the fifth of March. A currency sign moves behind the whole
  // amount, scale word included, so ₹50 with lakh ends in the word for rupees. A clock time on the
  // full hour names no minutes: 10:00 is just ten o'clock, 10:30 adds thirty minutes. The ordinals
  // for 1, 3, 4 and 6 are irregular and each has its own case.
  check("hi", {
      {"cardinal",
       {
           {"इसमें 1,50,000 लोग आए।", "इसमें एक लाख पचास हज़ार लोग आए।"},
           {"इसमें १५० लोग आए।", "इसमें एक सौ पचास लोग आए।"},
           {"कुल 2,500 वोट मिले।", "कुल दो हज़ार पाँच सौ वोट मिले।"},
           {"तापमान -3 था।", "तापमान ऋण तीन था।"},
           {"उसके पास 1 करोड़ थे।", "उसके पास एक करोड़ थे।"},
           {"भारत की आबादी 140 करोड़ है।", "भारत की आबादी एक सौ चालीस करोड़ है।"},
           {"उसने 5,000 रुपये दिए।", "उसने पाँच हज़ार रुपये दिए।"},
           {"सेंसेक्स 500 अंक गिरा।", "सेंसेक्स पाँच सौ अंक गिरा।"},
           {"कक्षा 10 के छात्र।", "कक्षा दस के छात्र।"},
           {"साल 2024 में।", "साल दो हज़ार चौबीस में।"},
           {"1990 के दशक में।", "उन्नीस सौ नब्बे के दशक में।"},
           {"सन् 1857 की क्रांति।", "सन् अठारह सौ सत्तावन की क्रांति।"},
           {"उसकी उम्र 25 साल है।", "उसकी उम्र पच्चीस साल है।"},
           {"कुल 1,00,000 लोग आए।", "कुल एक लाख लोग आए।"},
           {"यह 10,00,000 का है।", "यह दस लाख का है।"},
           {"12.5 प्रतिशत की वृद्धि।", "बारह दशमलव पाँच प्रतिशत की वृद्धि।"},
           {"0.5 अंक की गिरावट।", "शून्य दशमलव पाँच अंक की गिरावट।"},
           {"3/4 हिस्सा बचा।", "तीन चौथाई हिस्सा बचा।"},
           {"1/2 किलो दूध।", "आधा किलो दूध।"},
       }},
      {"money",
       {
           {"कीमत ₹1.5 करोड़ है।", "कीमत एक दशमलव पाँच करोड़ रुपये है।"},
           {"बजट ₹50 लाख है।", "बजट पचास लाख रुपये है।"},
           {"टिकट ₹250 का है।", "टिकट दो सौ पचास रुपये का है।"},
           {"उसने ₩500 दिए।", "उसने पाँच सौ वॉन दिए।"},
           {"यह $20 का है।", "यह बीस डॉलर का है।"},
           {"कीमत ₹2,499.50 है।", "कीमत दो हज़ार चार सौ निन्यानबे रुपये पचास पैसे है।"},
           {"कीमत Rs. 100 है।", "कीमत एक सौ रुपये है।"},
           {"कीमत ₹ 499 है।", "कीमत चार सौ निन्यानबे रुपये है।"},
           {"पेट्रोल ₹100.50 प्रति लीटर।", "पेट्रोल एक सौ रुपये पचास पैसे प्रति लीटर।"},
           {"सौदा $2 अरब का था।", "सौदा दो अरब डॉलर का था।"},
           {"₹10 लाख करोड़ का बजट।", "दस लाख करोड़ रुपये का बजट।"},
           {"₹5,00,000 का इनाम।", "पाँच लाख रुपये का इनाम।"},
           {"Rs 500 का नोट।", "पाँच सौ रुपये का नोट।"},
           {"उसने $1,000 कमाए।", "उसने एक हज़ार डॉलर कमाए।"},
           {"€50 का टिकट।", "पचास यूरो का टिकट।"},
           {"£10 का नोट।", "दस पाउंड का नोट।"},
       }},
      {"measure",
       {
           {"गति 25 किमी/घंटा थी।", "गति पच्चीस किलोमीटर प्रति घंटा थी।"},
           {"फ्लैट 150 m² का है।", "फ्लैट एक सौ पचास वर्ग मीटर का है।"},
           {"खेत 2 ha का है।", "खेत दो हेक्टेयर का है।"},
           {"दूरी 12 किमी है।", "दूरी बारह किलोमीटर है।"},
           {"वज़न 5 kg है।", "वज़न पाँच किलोग्राम है।"},
           {"बिजली 10 kWh लगी।", "बिजली दस किलोवाट घंटे लगी।"},
           {"तापमान 40 °C था।", "तापमान चालीस डिग्री सेल्सियस था।"},
           {"बारिश 120 मिमी हुई।", "बारिश एक सौ बीस मिलीमीटर हुई।"},
           {"दूरी 3.5 किमी है।", "दूरी तीन दशमलव पाँच किलोमीटर है।"},
           {"दिल्ली से 250 कि.मी. दूर।", "दिल्ली से दो सौ पचास किलोमीटर दूर।"},
           {"GDP 7.5% बढ़ी।", "GDP सात दशमलव पाँच प्रतिशत बढ़ी।"},
           {"ट्रेन 120 km/h की रफ़्तार से चली।", "ट्रेन एक सौ बीस किलोमीटर प्रति घंटा की रफ़्तार से चली।"},
           {"यह 1.5 GB की फ़ाइल है।", "यह एक दशमलव पाँच जीबी की फ़ाइल है।"},
           {"तापमान 45°C पहुँचा।", "तापमान पैंतालीस डिग्री सेल्सियस पहुँचा।"},
       }},
      {"date",
       {
           {"दिनांक ०४-०१ को बैठक है।", "दिनांक चार जनवरी को बैठक है।"},
           {"दिनांक 15/08/2023 को।", "दिनांक पंद्रह अगस्त दो हज़ार तेईस को।"},
           {"26 जनवरी 1950 को।", "छब्बीस जनवरी उन्नीस सौ पचास को।"},
           {"15 अगस्त 1947 को आज़ादी मिली।", "पंद्रह अगस्त उन्नीस सौ सैंतालीस को आज़ादी मिली।"},
           {"तारीख 5-3 तय हुई।", "तारीख पाँच मार्च तय हुई।"},
           {"04/01/2024 को बैठक होगी।", "चार जनवरी दो हज़ार चौबीस को बैठक होगी।"},
           {"1 जनवरी 2025 से नियम लागू।", "एक जनवरी दो हज़ार पच्चीस से नियम लागू।"},
           {"जनवरी 2024 में।", "जनवरी दो हज़ार चौबीस में।"},
           {"1 अप्रैल 2024 से।", "एक अप्रैल दो हज़ार चौबीस से।"},
       }},
      {"time and ordinal",
       {
           {"ट्रेन 10:30 बजे आएगी।", "ट्रेन दस बजकर तीस मिनट आएगी।"},
           {"वह 5 बजे आया।", "वह पाँच बजे आया।"},
           {"यह 5वीं बार है।", "यह पाँचवीं बार है।"},
           {"वह 1ला आया।", "वह पहला आया।"},
           {"यह 20वीं सदी की बात है।", "यह बीसवीं सदी की बात है।"},
           {"रात 11 बजे।", "रात ग्यारह बजे।"},
           {"वह सुबह 7:30 बजे उठता है।", "वह सुबह सात बजकर तीस मिनट उठता है।"},
           {"बैठक 10:00 बजे से 12:00 बजे तक है।", "बैठक दस बजे से बारह बजे तक है।"},
           {"वह 2:15 पर आया।", "वह दो बजकर पंद्रह मिनट पर आया।"},
           {"कक्षा 12वीं का परिणाम।", "कक्षा बारहवीं का परिणाम।"},
           {"बैठक 3:45 बजे होगी।", "बैठक तीन बजकर पैंतालीस मिनट होगी।"},
           {"शाम 6:00 बजे।", "शाम छह बजे।"},
           {"यह 3री बार है।", "यह तीसरी बार है।"},
           {"वह 4था आया।", "वह चौथा आया।"},
           {"वह 6ठी कक्षा में है।", "वह छठी कक्षा में है।"},
           {"रात 9:15 बजे।", "रात नौ बजकर पंद्रह मिनट।"},
           {"दोपहर 12 बजे।", "दोपहर बारह बजे।"},
       }},
      {"telephone, address, electronic and abbreviations",
       {
           {"मेरा नंबर 98765 43210 है।", "मेरा नंबर नौ आठ सात छह पाँच, चार तीन दो एक शून्य है।"},
           {"नई दिल्ली - 110001", "नई दिल्ली एक एक शून्य शून्य शून्य एक"},
           {"पिन कोड 400001 है।", "पिन कोड चार शून्य शून्य शून्य शून्य एक है।"},
           {"कुल 110001 वोट।", "कुल एक लाख दस हज़ार एक वोट।"},
           {"डॉ. शर्मा आए।", "डॉक्टर शर्मा आए।"},
           {"मकान नं. 45, सेक्टर 21, नोएडा - 201301", "मकान नंबर पैंतालीस, सेक्टर इक्कीस, नोएडा दो शून्य एक तीन शून्य एक"},
           {"कमरा 12×10 फुट का है।", "कमरा बारह गुणा दस फुट का है।"},
           {"वेबसाइट www.india.gov.in देखें।", "वेबसाइट डब्ल्यू डब्ल्यू डब्ल्यू डॉट india डॉट gov डॉट in देखें।"},
           {"ईमेल: ram.kumar@gmail.com", "ईमेल: ram डॉट kumar एट द रेट gmail डॉट com"},
           {"फोन +91 98765 43210 करें।", "फोन प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य करें।"},
       }},
  });
}

// Number words change with what follows. "21 femmes" is "vingt et une" and "21 élèves" is "vingt
// et un"; "80 000" is "quatre-vingt mille", with no "s" before "mille". After a round million the
// currency needs a linking word that the written form lacks: "5 M€" and "5 millions €" both become
// "cinq millions d'euros", while "2,5 milliards de dollars" already has its "de" and must not get
// a second one.
TEST(EverydayTables, French) {
  // Roman numerals are read by context: centuries as ordinals ("XIXe" is "dix-neuvième"), a king's
  // number as a cardinal ("Louis XIV" is "quatorze"), except the first, "Ier", which is "premier".
  // Phone numbers mix two ways of reading: in "+33 1 23 45 67 89" the country code goes digit by
  // digit, "trois trois", and the pairs after it as whole numbers, "vingt-trois, quarante-cinq".
  // Numeric dates put the day first, so "07/03/2024" is the seventh of March.
  check("fr", {
      {"cardinal",
       {
           {"Il y a 250 000 personnes.", "Il y a deux cent cinquante mille personnes."},
           {"Il y avait 21 femmes.", "Il y avait vingt et une femmes."},
           {"Nous avons 21 élèves.", "Nous avons vingt et un élèves."},
           {"Il y a 3 500 000 habitants.", "Il y a trois millions cinq cent mille habitants."},
           {"Elle a 101 ans.", "Elle a cent un ans."},
           {"Je l'ai dit 1 fois.", "Je l'ai dit une fois."},
           {"Le score est de 2-1.", "Le score est de deux à un."},
           {"Lisez les pages 10-12.", "Lisez les pages dix à douze."},
           {"Il a 1 an.", "Il a un an."},
           {"Ils sont 80 000.", "Ils sont quatre-vingt mille."},
       }},
      {"ordinal",
       {
           {"Au XXIe siècle.", "Au vingt et unième siècle."},
           {"Le XIXe siècle.", "Le dix-neuvième siècle."},
           {"Louis XIV régna longtemps.", "Louis quatorze régna longtemps."},
           {"François Ier est né.", "François premier est né."},
           {"La 2e guerre mondiale.", "La deuxième guerre mondiale."},
       }},
      {"money",
       {
           {"Le budget est de 5 M€.", "Le budget est de cinq millions d'euros."},
           {"Il a gagné 5 millions €.", "Il a gagné cinq millions d'euros."},
           {"Une perte de 2,5 milliards de dollars.", "Une perte de deux virgule cinq milliards de dollars."},
           {"Un contrat de 1 million €.", "Un contrat de un million d'euros."},
           {"Prix : 1 299,99 €.", "Prix : mille deux cent quatre-vingt-dix-neuf euros et quatre-vingt-dix-neuf centimes."},
       }},
      {"measure",
       {
           {"Un appartement de 85 m².", "Un appartement de quatre-vingt-cinq mètres carrés."},
           {"Il consomme 12 kWh.", "Il consomme douze kilowattheures."},
           {"Un terrain de 2 ha.", "Un terrain de deux hectares."},
           {"Il pèse 1,5 kg.", "Il pèse un virgule cinq kilogrammes."},
           {"Une centrale de 900 MW.", "Une centrale de neuf cents mégawatts."},
           {"Il roule à 130 km/h.", "Il roule à cent trente kilomètres par heure."},
           {"Il fait 25 °C.", "Il fait vingt-cinq degrés Celsius."},
       }},
      {"date and time",
       {
           {"Le 07/03/2024.", "Le sept mars deux mille vingt-quatre."},
           {"Rendez-vous à 14 h 30.", "Rendez-vous à quatorze heures trente."},
           {"Rendez-vous le 03.04.2024.", "Rendez-vous le trois avril deux mille vingt-quatre."},
           {"Le 14 juillet 1789.", "Le quatorze juillet mille sept cent quatre-vingt-neuf."},
           {"Ouvert de 9h à 18h.", "Ouvert de neuf heures à dix-huit heures."},
           {"À 20 h 15.", "À vingt heures quinze."},
       }},
      {"telephone, electronic and abbreviations",
       {
           {"Appelez le +33 1 23 45 67 89.", "Appelez le plus trois trois, un, vingt-trois, quarante-cinq, soixante-sept, quatre-vingt-neuf."},
           {"Écrivez à contact@mairie.fr.", "Écrivez à contact arobase mairie point fr."},
           {"Il habite au 12 bd Haussmann.", "Il habite au douze boulevard Haussmann."},
           {"C'est le n° 5.", "C'est le numéro cinq."},
       }},
  });
}

// There are no spaces to mark where a number ends, so units and counters stand right against the
// digits, as in 85m² or 3人. Western groups of three have to be regrouped by ten thousands: 250,000
// is twenty-five times ten thousand, 二十五万. A single thousand takes no leading one, so 1,500 is
// 千五百, where the Chinese table expects 一千五百. The year is read as a full number, 二千二十四年, and not
// digit by digit.
TEST(EverydayTables, Japanese) {
  // A currency sign written before the amount is spoken after it: ¥1,980 ends in 円 and $100 in ドル.
  // The hyphen has two readings: 対 between the scores in 2-1, and の between the groups of a phone
  // number, whose digits are read one at a time with 〇 for zero. Text that needs no change, such
  // as the weekday in brackets, must come through untouched, brackets and full-width punctuation
  // included.
  check("ja", {
      {"cardinal and money",
       {
           {"人口は250,000人です。", "人口は二十五万人です。"},
           {"価格は1,500円です。", "価格は千五百円です。"},
           {"売上は5億円です。", "売上は五億円です。"},
           {"2-1で勝ちました。", "二対一で勝ちました。"},
           {"¥1,980（税込）", "千九百八十円（税込）"},
           {"$100です。", "百ドルです。"},
           {"第1回の会議。", "第一回の会議。"},
           {"3人で行きました。", "三人で行きました。"},
       }},
      {"measure",
       {
           {"面積は85m²です。", "面積は八十五平方メートルです。"},
           {"12kWhを使った。", "十二キロワット時を使った。"},
           {"畑は2haです。", "畑は二ヘクタールです。"},
           {"1.5kgの砂糖。", "一点五キログラムの砂糖。"},
           {"気温は-5℃です。", "気温はマイナス五度です。"},
           {"身長は175cmです。", "身長は百七十五センチメートルです。"},
           {"3.5%の増加。", "三点五パーセントの増加。"},
       }},
      {"date, time and telephone",
       {
           {"2024/03/07に届きます。", "二千二十四年三月七日に届きます。"},
           {"10:30に始まります。", "十時三十分に始まります。"},
           {"電話番号は03-1234-5678です。", "電話番号は〇三の一二三四の五六七八です。"},
           {"2024年3月7日（木）", "二千二十四年三月七日（木）"},
           {"午前9時から午後5時まで。", "午前九時から午後五時まで。"},
       }},
  });
}

// Some written forms are the same as in the Japanese table but need other readings, so the two
// sets should not be merged: the sign in ¥100 is 元 here, and the year 2024 is read digit by digit
// as 二零二四. Word order can change as well. The percent sign is spoken before its number, so 3.5%
// becomes 百分之三点五, and the decimals of a price become a smaller coin, ¥19.80 being 十九元八角.
TEST(EverydayTables, Chinese) {
  // In phone numbers the digit one is 幺, while in amounts and dates it stays 一. Pauses come from
  // the hyphens where there are some: 010-6512-3456 gives three groups, but 010-12345678 gives
  // two, with the last eight digits in one run. An eleven-digit mobile number has no hyphens and
  // is split three, four, four: 13812345678 becomes 幺三八，幺二三四，五六七八. The groups are joined by the
  // full-width comma, which the comparison distinguishes from the ASCII one.
  check("zh", {
      {"cardinal and money",
       {
           {"人口是250,000人。", "人口是二十五万人。"},
           {"价格是1,500元。", "价格是一千五百元。"},
           {"比分是2:1。", "比分是二比一。"},
           {"¥100。", "一百元。"},
           {"¥19.80", "十九元八角"},
           {"第2名。", "第二名。"},
           {"第1次会议。", "第一次会议。"},
           {"2.5亿人口。", "二点五亿人口。"},
       }},
      {"measure",
       {
           {"面积是85m²。", "面积是八十五平方米。"},
           {"用了12kWh的电。", "用了十二千瓦时的电。"},
           {"农场有2ha。", "农场有二公顷。"},
           {"速度是100km/h。", "速度是一百公里每小时。"},
           {"身高175cm。", "身高一百七十五厘米。"},
           {"增长3.5%。", "增长百分之三点五。"},
       }},
      {"date, time and telephone",
       {
           {"2024/03/07到货。", "二零二四年三月七日到货。"},
           {"10:30开始。", "十点三十分开始。"},
           {"手机13812345678。", "手机幺三八，幺二三四，五六七八。"},
           {"电话是010-12345678。", "电话是零幺零，幺二三四五六七八。"},
           {"电话：010-6512-3456。", "电话：零幺零，六五幺二，三四五六。"},
           {"2024年3月7日星期四", "二零二四年三月七日星期四"},
           {"上午9:00到下午5:00。", "上午九点到下午五点。"},
       }},
  });
}

}  // namespace
