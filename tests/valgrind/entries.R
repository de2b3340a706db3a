# Drives every .Call entry point on good and malformed arguments; `make
# valgrind` runs this script under valgrind's memcheck and fails on any
# invalid read or write. Each *_calls.R file next to this one exercises one
# group of entries.
library(tarvemix)
here <- "tests/valgrind"
for (script in sort(list.files(here, pattern = "_calls\\.R$", full.names = TRUE))) {
  cat("== ", script, "\n", sep = "")
  sys.source(script, envir = new.env())
}
cat("all entry scripts ran\n")
