// libpq, mapped when a database is first opened rather than when the program starts: a site
// without a database record never loads it nor what it brings (Kerberos, TLS, LDAP), and a
// cycle started by a timer pays for none of it. Code that calls libpq includes this header in
// place of <libpq-fe.h> and calls the PQ names as usual, once `loadLibpq` has succeeded.
#ifndef DIALMATE_PLATFORM_LIBPQ_LIBRARY_H_
#define DIALMATE_PLATFORM_LIBPQ_LIBRARY_H_

#include <libpq-fe.h>

#include <string>

// Every libpq function the program calls; one left out is a link error, as libpq is not linked.
#define DIALMATE_LIBPQ_FUNCTIONS(X)                                                        \
  X(PQcancel) X(PQclear) X(PQcmdStatus) X(PQconninfo) X(PQconninfoFree) X(PQconnectPoll)   \
  X(PQconnectStartParams) X(PQconsumeInput) X(PQerrorMessage) X(PQfinish) X(PQflush)       \
  X(PQfreeCancel) X(PQfreemem) X(PQgetCancel) X(PQgetCopyData) X(PQgetResult)              \
  X(PQgetlength) X(PQgetvalue) X(PQhost) X(PQisBusy) X(PQntuples) X(PQport)                \
  X(PQputCopyData) X(PQputCopyEnd) X(PQresultErrorField) X(PQresultStatus) X(PQsendQuery)  \
  X(PQsendQueryParams) X(PQsetNoticeProcessor) X(PQsetnonblocking) X(PQsocket) X(PQstatus)

namespace dialmate {

struct LibpqFunctions {
#define DIALMATE_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  DIALMATE_LIBPQ_FUNCTIONS(DIALMATE_LIBPQ_POINTER)
#undef DIALMATE_LIBPQ_POINTER
};

// Maps libpq (Debian's libpq5) the first time; later calls say what the first found. False with
// the host's reason when it cannot be loaded or lacks a function.
bool loadLibpq(std::string& reason);
// The functions; only once loadLibpq has returned true.
const LibpqFunctions& libpq();

}  // namespace dialmate

#ifndef DIALMATE_LIBPQ_LOADER
#define PQcancel (::dialmate::libpq().PQcancel)
#define PQclear (::dialmate::libpq().PQclear)
#define PQcmdStatus (::dialmate::libpq().PQcmdStatus)
#define PQconninfo (::dialmate::libpq().PQconninfo)
#define PQconninfoFree (::dialmate::libpq().PQconninfoFree)
#define PQconnectPoll (::dialmate::libpq().PQconnectPoll)
#define PQconnectStartParams (::dialmate::libpq().PQconnectStartParams)
#define PQconsumeInput (::dialmate::libpq().PQconsumeInput)
#define PQerrorMessage (::dialmate::libpq().PQerrorMessage)
#define PQfinish (::dialmate::libpq().PQfinish)
#define PQflush (::dialmate::libpq().PQflush)
#define PQfreeCancel (::dialmate::libpq().PQfreeCancel)
#define PQfreemem (::dialmate::libpq().PQfreemem)
#define PQgetCancel (::dialmate::libpq().PQgetCancel)
#define PQgetCopyData (::dialmate::libpq().PQgetCopyData)
#define PQgetResult (::dialmate::libpq().PQgetResult)
#define PQgetlength (::dialmate::libpq().PQgetlength)
#define PQgetvalue (::dialmate::libpq().PQgetvalue)
#define PQhost (::dialmate::libpq().PQhost)
#define PQisBusy (::dialmate::libpq().PQisBusy)
#define PQntuples (::dialmate::libpq().PQntuples)
#define PQport (::dialmate::libpq().PQport)
#define PQputCopyData (::dialmate::libpq().PQputCopyData)
#define PQputCopyEnd (::dialmate::libpq().PQputCopyEnd)
#define PQresultErrorField (::dialmate::libpq().PQresultErrorField)
#define PQresultStatus (::dialmate::libpq().PQresultStatus)
#define PQsendQuery (::dialmate::libpq().PQsendQuery)
#define PQsendQueryParams (::dialmate::libpq().PQsendQueryParams)
#define PQsetNoticeProcessor (::dialmate::libpq().PQsetNoticeProcessor)
#define PQsetnonblocking (::dialmate::libpq().PQsetnonblocking)
#define PQsocket (::dialmate::libpq().PQsocket)
#define PQstatus (::dialmate::libpq().PQstatus)
#endif

#endif  // DIALMATE_PLATFORM_LIBPQ_LIBRARY_H_
