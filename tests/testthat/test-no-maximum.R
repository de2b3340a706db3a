# Data without a maximum that determines a distribution get the same clear
# error from lcfit() and lcph().

test_that("all left-censored or all right-censored data: one error for both fits", {
  d <- data.frame(t = c(2, 3, 5, 8), x = c(0, 1, 0, 1))
  cases <- list(
    list(fit = quote(lcfit(Surv(t, rep(0, 4), type = "left") ~ 1, data = d)),
         error = "every observation left-censored: any distribution below the smallest censoring time \\(2\\)"),
    list(fit = quote(lcph(Surv(t, rep(0, 4), type = "left") ~ x, data = d)),
         error = "every observation left-censored: any distribution below the smallest censoring time \\(2\\)"),
    list(fit = quote(lcfit(Surv(t, rep(0, 4)) ~ 1, data = d)),
         error = "every observation right-censored while the support is unbounded above: any distribution above the largest censoring time \\(8\\)"),
    list(fit = quote(lcph(Surv(t, rep(0, 4)) ~ x, data = d)),
         error = "every observation right-censored while the support is unbounded above"),
    # A finite upper bound does not help: every distribution between the
    # largest censoring time and the bound is a maximum.
    list(fit = quote(lcfit(Surv(t, rep(0, 4)) ~ 1, data = d, support = c(0, 10))),
         error = "every observation right-censored: any distribution above"))
  for (case in cases) expect_error(eval(case$fit), case$error)
})

test_that("left-censoring at time 0 names every such row and says how to recode it", {
  d <- data.frame(L = c(NA, 1, NA, 2, 0.5), R = c(0, 3, 0, NA, 2), x = c(0, 1, 1, 0, 1))
  for (fit in list(quote(lcfit(Surv(L, R, type = "interval2") ~ 1, data = d)),
                   quote(lcph(Surv(L, R, type = "interval2") ~ x, data = d)))) {
    expect_error(eval(fit), paste0(
      "observation 1 censored at the support bound 0 from the left; so is observation 3: an interval ",
      "of zero width has probability zero; if the event was seen at 0, code it as exact ",
      "\\(both ends 0\\); if it happened before the first visit, give that visit's time as ",
      "the right end"))
  }
})
