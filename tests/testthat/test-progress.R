# Progress of long fits: with progress on, the native loops of both engines
# report their outer iterations while a fit runs (at their interrupt checks,
# about every 0.1 s), not only the stage boundaries; with progress off
# nothing is printed and the fit is the same, to the bit.

progress_ph_data <- function(n, seed = 1) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  t <- sqrt(rexp(n) * exp(-0.5 * x1 + 0.5 * x2))
  v <- t(apply(matrix(rexp(4 * n, 3), n), 1, cumsum))
  k <- rowSums(v < t)
  data.frame(left = ifelse(k == 0, 0, v[cbind(1:n, pmax(k, 1))]),
             right = ifelse(k == 4, NA, v[cbind(1:n, pmin(k + 1, 4))]), x1, x2)
}

# Runs `fit()` with progress on (cli's bar shown at once) and returns the
# fit, the calls of the native loops' progress function (stage, iteration,
# loglik, knots) and what was printed to either stream.
with_recorded_progress <- function(fit, on = TRUE) {
  skip_if_not_installed("cli")
  seen <- new.env()
  seen$calls <- list()
  ns <- asNamespace("tarvemix")
  record <- bquote({
    s <- .(seen)
    s$calls[[length(s$calls) + 1L]] <- list(
      stage = stage, iteration = iteration, loglik = loglik, knots = knots)
  })
  suppressMessages(trace("fit_progress_status", tracer = record, where = ns, print = FALSE))
  withr::defer(suppressMessages(untrace("fit_progress_status", where = ns)))
  withr::local_options(tarvemix.progress = on, cli.progress_show_after = 0,
                       cli.dynamic = FALSE)
  value <- NULL
  printed <- utils::capture.output(
    messages <- utils::capture.output(value <- fit(), type = "message"))
  list(value = value, calls = seen$calls, printed = c(printed, messages))
}

test_that("long fits of both engines report iterations mid-fit; off, nothing and the same fit", {
  ph <- progress_ph_data(600)
  uni <- progress_ph_data(3000, seed = 2)
  newton_ph <- progress_ph_data(8000, seed = 3)
  cases <- list(
    list(name = "reference lcph", stages = 2L, fit = function() {
      lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = ph, engine = "reference")
    }),
    list(name = "reference lcfit", stages = 1L, fit = function() {
      lcfit(Surv(left, right, type = "interval2") ~ 1, data = uni, engine = "reference")
    }),
    list(name = "Newton lcph", stages = 1L, fit = function() {
      suppressWarnings(lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = newton_ph,
                            engine = "newton"))
    }))
  drawn <- logical()
  for (case in cases) {
    on <- with_recorded_progress(case$fit)
    calls <- on$calls
    # Reports from inside the native loops, in every stage that runs one,
    # and from later iterations than the first (a stage may hold several
    # native fits, each counting from 1).
    expect_gt(length(calls), case$stages)
    stages <- vapply(calls, `[[`, "", "stage")
    expect_identical(length(unique(stages)), case$stages, label = case$name)
    for (s in unique(stages)) {
      expect_gt(max(vapply(calls[stages == s], `[[`, 0L, "iteration")), 1L,
                label = paste(case$name, s))
    }
    ll <- vapply(calls, `[[`, 0, "loglik")
    expect_true(all(is.finite(ll)), label = case$name)
    expect_true(all(vapply(calls, `[[`, 0L, "knots") >= 2L), label = case$name)
    # The bar was drawn with the loops' figures in its status (cli throttles
    # its redraws, so a short stage may not show them).
    drawn <- c(drawn, any(grepl(": iteration [0-9]+, loglik ", on$printed)))

    off <- with_recorded_progress(case$fit, on = FALSE)
    expect_length(off$calls, 0L)
    expect_identical(off$printed, character())
    expect_identical(off$value, on$value, label = case$name)
  }
  expect_true(any(drawn))
})

test_that("an outer bar gets the native progress back when an inner fit ends", {
  skip_if_not_installed("cli")
  withr::local_options(tarvemix.progress = TRUE, cli.progress_show_after = 1e6)
  outer <- function() {
    progress <- stage_progress("outer", 2L)
    progress("resamples")
    hook <- .fit_progress$hook
    lcfit(c(1.1, 2.3, 2.9, 3.4, 4.2))
    back <- identical(.fit_progress$hook, hook)
    progress(NULL)
    c(installed = is.function(hook), back = back, cleared = is.null(.fit_progress$hook))
  }
  expect_identical(outer(), c(installed = TRUE, back = TRUE, cleared = TRUE))
  # A fit that fails leaves no hook behind.
  expect_error(lcph(Surv(c(1, 2), c(1, NA), type = "interval2") ~ c(1, 2)))
  expect_null(.fit_progress$hook)
})

test_that("SIGINT stops a long fit with progress on; the next fit works", {
  skip_if_not_installed("cli")
  # About 20 seconds of reference fit; its status updates every 0.1 s, so
  # the interrupt may arrive while R runs the progress function. The next
  # command reports whether the interrupted fit left its progress hook set
  # (1) and the coefficient of a small fit.
  setup <- c(
    "d <- local({", "set.seed(1); n <- 4000",
    "x1 <- rnorm(n); x2 <- rbinom(n, 1, 0.5); t <- sqrt(rexp(n) * exp(-0.5 * x1 + 0.5 * x2))",
    "v <- t(apply(matrix(rexp(4 * n, 3), n), 1, cumsum)); k <- rowSums(v < t)",
    "data.frame(left = ifelse(k == 0, 0, v[cbind(1:n, pmax(k, 1))]),",
    "  right = ifelse(k == 4, NA, v[cbind(1:n, pmin(k + 1, 4))]), x1, x2)", "})")
  r <- expect_interrupt_recovers(
    setup,
    paste('options(tarvemix.progress = TRUE, cli.progress_show_after = 0);',
          'fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,',
          'engine = "reference")'),
    paste('c(is.null(tarvemix:::.fit_progress$hook), coef(lcph(Surv(left, right,',
          'type = "interval2") ~ x1, data = d[1:100, ])))'))
  # The status line showed the loop's iterations before the interrupt.
  expect_true(any(grepl(": iteration [0-9]+, loglik ", r$log)))
})

test_that("the bar's total is the number of stages the fit goes through", {
  skip_if_not_installed("cli")
  # cli's logger prints every change of a bar as a line on standard output
  # ("k/total created", "... terminated"), unthrottled; the last stage
  # starts at total - 1 done.
  # The Newton engine's lcph has two stages (its fit starts from the
  # baseline-only fit within one native call, then the standard errors);
  # its bar was counted as the reference engine's three.
  withr::local_options(tarvemix.progress = TRUE, cli.progress_show_after = 0,
                       cli.progress_handlers_only = "logger")
  fits <- list(
    newton = quote(lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)),
    reference = quote(lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis,
                           engine = "reference")),
    baseline = quote(lcph(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)),
    lcfit = quote(lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)))
  totals <- c(newton = 2L, reference = 3L, baseline = 1L, lcfit = 1L)
  for (name in names(fits)) {
    log <- utils::capture.output(eval(fits[[name]]))
    ends <- regmatches(log, regexpr("[0-9]+/[0-9]+(?= terminated)", log, perl = TRUE))
    expect_length(ends, 1L)
    expect_identical(ends, paste0(totals[[name]] - 1L, "/", totals[[name]]), label = name)
  }
})
