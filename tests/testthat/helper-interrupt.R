# Runs `fit_code` (R code, one line) in a child R session that reads its
# commands from stdin as an interactive session would, sends it SIGINT
# `after` seconds into the fit, and reports how long the child took to get
# back to its prompt (the next command line stamps the time), the value of
# `fit` afterwards where it is a character string (what a handler returned;
# NA where there is no such `fit`), and what the next command, `next_code`,
# printed: its value formatted with 17 digits, one word each element. The
# child loads tarvemix from the library the tests use.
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
    sprintf('cat(if (exists("fit") && is.character(fit)) fit else "NA", "\\n", file = "%s")',
            f("next")),
    sprintf('cat(format(%s, digits = 17), "\\n", file = "%s", append = TRUE)', next_code,
            f("next")),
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
    fit = if (done) trimws(readLines(f("next"), warn = FALSE)[1L]) else "not read",
    next_output = if (done) trimws(readLines(f("next"), warn = FALSE)[-1L]) else NA,
    log = readLines(f("log"), warn = FALSE)
  )
}

skip_if_no_signals <- function() {
  skip_on_os("windows")  # no SIGINT to send to a child process
  skip_if(is.na(tools::SIGINT), "signals are not available")
}

# Interrupts a long fit in a child session (interrupt_child) and checks what
# the user sees: the prompt back within 2 s; `fit` never assigned, or, where
# `fit_code` catches the interrupt, holding the handler's value `handled`;
# and the next command's numbers equal to those of the same command in a
# fresh session that ran `setup_code` (evaluated here, options restored).
# Returns the child's report for further checks.
expect_interrupt_recovers <- function(setup_code, fit_code, next_code, handled = NA_character_,
                                      after = 1.5) {
  skip_if_no_signals()
  r <- interrupt_child(setup_code, fit_code, next_code, after = after)
  expect_lt(r$latency, 2)
  expect_identical(r$fit, if (is.na(handled)) "NA" else handled)
  op <- options()
  on.exit(options(op), add = TRUE)
  fresh <- new.env()
  eval(parse(text = setup_code), fresh)
  expect_equal(as.numeric(strsplit(r$next_output, " +")[[1]]),
               as.numeric(eval(parse(text = next_code), fresh)), tolerance = 1e-12)
  invisible(r)
}
