# Rscript run_fuzz.R FROM TO OUTFILE [TIMEOUT] : random well-formed calls of
# the Newton entry, each in a forked child with a time limit; one line each.
# The seed is written before each call so a crash names its case.
args <- commandArgs(TRUE)
from <- as.integer(args[1]); to <- as.integer(args[2]); out <- args[3]
limit <- if (length(args) > 3) as.numeric(args[4]) else 30
here <- dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "eval.R")); source(file.path(here, "gen.R"))
suppressMessages(library(tarvemix)); library(parallel)
con <- file(out, "a")
for (s in from:to) {
  writeLines(paste("BEGIN", s), con); flush(con)
  a <- gen_case(s)
  job <- mcparallel({
    t0 <- proc.time()[[3]]
    r <- call_case(a)
    el <- proc.time()[[3]] - t0
    pr <- if (is.null(r)) "NULL" else tryCatch(check_result(a, r), error = function(e) paste("checker error:", conditionMessage(e)))
    list(status = if (is.null(r)) "NULL" else r$status, el = el, pr = pr,
         K = if (is.null(r)) NA else length(r$knots))
  }, silent = FALSE)
  res <- mccollect(job, wait = FALSE, timeout = limit)
  if (is.null(res)) {
    tools::pskill(job$pid, tools::SIGKILL); mccollect(job, wait = TRUE)
    line <- sprintf("END %d kind=%s n=%d p=%d TIMEOUT %gs", s, a$kind, length(a$left), ncol(a$x), limit)
  } else {
    x <- res[[1]]
    if (!is.list(x)) {
      line <- sprintf("END %d kind=%s n=%d p=%d CHILD-DIED %s", s, a$kind, length(a$left), ncol(a$x), paste(format(x), collapse = " "))
    } else {
      line <- sprintf("END %d kind=%s n=%d p=%d time=%.2f K=%s status=%s | %s", s, a$kind, length(a$left),
                      ncol(a$x), x$el, x$K, x$status, paste(x$pr, collapse = "; "))
    }
  }
  writeLines(line, con); flush(con)
}
close(con)
