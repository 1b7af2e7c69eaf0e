// Thread names through pthreads; see thread_name.h.
#include "platform/thread_name.h"

#include <pthread.h>

namespace drvvzt {

void SetCurrentThreadName(const char* name) {
  // Only the name's length can make it fail, and a longer name is cut first.
  char cut[16] = {};
  for (int i = 0; i < 15 && name[i] != '\0'; ++i) cut[i] = name[i];
  (void)pthread_setname_np(pthread_self(), cut);
}

}  // namespace drvvzt
