#pragma once

#include <QString>

namespace SystemLog {
namespace Locations {

// The one rule for passwords in a location (a file path, "NAME=PATH" or a
// database address): none is ever shown, and a location that holds one is
// refused before anything shows it (a command line is visible to every
// user of the machine; the password belongs in ~/.pgpass, the file
// PGPASSFILE names, or PGPASSWORD).
//
// What counts as a password, in any spelling and whether or not libpq
// would take the address: the password of a URL's user information (any
// scheme, any case: "POSTGRESQL://user:secret@host"; up to the last '@'
// before the query, so that one holding '/' or '@' is still found, and
// ':' written "%3A" too), a query parameter whose name (percent-decoded,
// any case) holds "password" ("?password=", "?sslpassword=",
// "?pass%77ord="), and a keyword of libpq's "key=value" form that does
// ("host=db password=secret", "password = 'a b'").

// The location without any password: the URL's user kept without it, such
// parameters and keywords left out. Any other location comes back as it is.
QString withoutPassword(const QString& location);

bool holdsPassword(const QString& location);

// Why such a location is refused; it does not repeat the location.
QString passwordRefusedText();

} // namespace Locations
} // namespace SystemLog
