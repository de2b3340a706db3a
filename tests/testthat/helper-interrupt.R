# Runs `fit_code` (R code, one line) in a child R session that reads its
# commands from stdin as an interactive session would, sends it SIGINT
# `after` seconds into the fit, and reports how long the child took to get
# back to its prompt (the next command line stamps the time) and what the
# next command, `next_code`, printed. The child loads tarvemix from the
# library the tests use.
interrupt_child <- function(setup_code, fit_code, next_code, after = 1, wait = 30) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  f <- function(name) file.path(dir, name)
  stamp <- function(name) {
    sprintf('cat(format(as.numeric(Sys.time()), digits = 17), file = "%s")', f(name))
  }
  lib <- dirname(find.package("tarvemix"))
  script <- c(
    sprintf('suppressMessages(library(tarvemix, lib.loc = "%s"))', lib),
    setup_code,
    sprintf('cat(Sys.getpid(), file = "%s")', f("pid")),
    paste0(stamp("started"), "; ", fit_code),
    stamp("back"),
    sprintf('cat(exists("fit"), "\\n", file = "%s")', f("next")),
    sprintf('cat(%s, "\\n", file = "%s", append = TRUE)', next_code, f("next")),
    'quit(save = "no")')
  writeLines(script, f("script.R"))
  r <- file.path(R.home("bin"), "R")
  system2(r, c("--vanilla", "--no-echo", "--interactive"), stdin = f("script.R"),
          stdout = f("log"), stderr = f("log"), wait = FALSE)
  wait_for <- function(name, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(f(name)) || !length(readLines(f(name), warn = FALSE))) {
      if (Sys.time() > deadline) return(FALSE)
      Sys.sleep(0.02)
    }
    TRUE
  }
  if (!wait_for("started", wait)) {
    stop("the child R session did not start the fit:\n",
         paste(readLines(f("log")), collapse = "\n"))
  }
  pid <- as.integer(readLines(f("pid"), warn = FALSE))
  started <- as.numeric(readLines(f("started"), warn = FALSE))
  Sys.sleep(max(0, started + after - as.numeric(Sys.time())))
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  back <- wait_for("back", wait)
  # The next command's line follows the first; a fit there may take a while.
  done <- wait_for("next", wait) && {
    deadline <- Sys.time() + wait
    while (length(readLines(f("next"), warn = FALSE)) < 2L && Sys.time() < deadline) {
      Sys.sleep(0.05)
    }
    Sys.sleep(0.05)
    TRUE
  }
  if (!back || !done) tools::pskill(pid, tools::SIGKILL)
  list(
    latency = if (back) as.numeric(readLines(f("back"), warn = FALSE)) - sent else Inf,
    fit_exists = if (done) readLines(f("next"), warn = FALSE)[1L] else NA,
    next_output = if (done) readLines(f("next"), warn = FALSE)[-1L] else NA,
    log = readLines(f("log"), warn = FALSE)
  )
}
