# lcph's log-likelihood at its maximum against the reference engine and
# icenReg::ic_par(dist = "weibull") on continuous inspection data (two
# covariates), and lcph(y ~ x) against lcph(y ~ 1) and lcfit(y) on the same
# data. Every figure is scored by one evaluator (bench/loglik.R: ph_score of
# bench/bench_newton.R's form, from each fit's baseline survival and
# coefficients); ic_par's own llk is printed beside its score as a check of
# the evaluator's reading of its parameters.
#
# Reproduce (from the repository root, after `make install`):
#   R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla bench/acceptance_ph_loglik.R [large] [small]
# large: sim_ph_interval(n, 500 + n), n = 2,000 and 5,000 (the data of
#        bench_newton.R's ph part), with the reference engine up to n =
#        TARVEMIX_PH_REFERENCE_MAX (default 5000; 0 skips it: it takes
#        minutes at n = 2,000)
# small: sim_ph_interval(300, 1000 + r), r = 1..40, and the exact /
#        right-censored data of the attenuation study (60 replicates):
#        lcph(y ~ x) against lcph(y ~ 1), and lcph(y ~ 1) against lcfit(y)
suppressPackageStartupMessages({
  library(tarvemix)
  library(survival)
})
for (f in c("simulate.R", "loglik.R", "peers.R")) source(file.path("bench", f))
what <- commandArgs(TRUE)
if (!length(what)) what <- c("large", "small")
reference_max <- as.numeric(Sys.getenv("TARVEMIX_PH_REFERENCE_MAX", "5000"))

# log P(l < T <= r | x) from a baseline survival S0 (mass: S0's total) and
# exp(x beta); exact rows (l == r) score the density f0 * nu * S0^(nu - 1).
ph_score <- function(left, right, x, beta, surv, density = NULL, mass = 1) {
  nu <- if (length(beta)) exp(drop(x %*% beta)) else rep(1, length(left))
  ex <- left == right
  s_l <- ifelse(left <= 0, 1, surv(pmax(left, 0)) / mass)
  s_r <- ifelse(is.infinite(right), 0, surv(pmin(right, 1e300)) / mass)
  out <- log(s_l^nu - s_r^nu)
  if (any(ex)) {
    # (nu - 1) log S0 is 0 at nu = 1 even where S0 is 0 (an event at the
    # support's end).
    pw <- ifelse(nu[ex] == 1, 0, (nu[ex] - 1) * log(s_l[ex]))
    out[ex] <- log(density(left[ex]) / mass) + log(nu[ex]) + pw
  }
  sum(out)
}
score_lc <- function(fit, left, right, x) {
  dist <- dist_ours(fit)
  beta <- if (inherits(fit, "lcph")) coef(fit) else numeric()
  ph_score(left, right, x, beta, dist$surv, dist$density, dist$mass)
}
# ic_par's baseline survival as icenReg evaluates it (getFitEsts at
# covariates 0; its parameters' closed form is not documented in the fit), the
# likelihood assembled by ph_score like every other fit's.
score_ic_par <- function(fit, left, right, x) {
  zero <- data.frame(x1 = 0, x2 = 0)
  surv <- function(t) {
    out <- rep(1, length(t))
    pos <- t > 0
    if (any(pos)) out[pos] <- 1 - icenReg::getFitEsts(fit, newdata = zero, q = t[pos])
    out
  }
  ph_score(left, right, x, fit$coefficients[c("x1", "x2")], surv)
}
say <- function(...) { cat(..., "\n", sep = ""); flush(stdout()) }
guard <- function(expr) tryCatch(suppressWarnings(expr), error = function(e) e)

if ("large" %in% what) {
  say("== continuous inspection data, two covariates")
  for (n in c(2000L, 5000L)) {
    d <- sim_ph_interval(n, 500 + n)
    x <- cbind(d$x1, d$x2)
    y <- Surv(d$left, ifelse(is.infinite(d$right), NA, d$right), type = "interval2")
    t0 <- proc.time()[[3]]; nw <- lcph(y ~ x1 + x2, data = d, engine = "newton"); t_nw <- proc.time()[[3]] - t0
    rf <- NULL; t_rf <- NA_real_
    if (n <= reference_max) {
      t0 <- proc.time()[[3]]
      rf <- suppressWarnings(lcph(y ~ x1 + x2, data = d, engine = "reference"))
      t_rf <- proc.time()[[3]] - t0
    }
    nl <- lcph(y ~ 1, data = d, engine = "newton")
    uf <- lcfit(y)
    ip <- fit_ic_par(d)
    s <- c(newton = score_lc(nw, d$left, d$right, x), reference = if (is.null(rf)) NA_real_ else score_lc(rf, d$left, d$right, x),
           ic_par = score_ic_par(ip, d$left, d$right, x),
           null = score_lc(nl, d$left, d$right, x), lcfit = score_lc(uf, d$left, d$right, x))
    say(sprintf(paste0("n = %d: newton %.6f (converged %s, %s iterations, %.2f s), reference %.6f (%.1f s), ",
                       "ic_par %.6f (its llk %.6f)"), n, s[["newton"]], nw$converged, format(nw$iterations),
                t_nw, s[["reference"]], t_rf, s[["ic_par"]], ip$llk))
    say(sprintf("  newton - reference = %.3g, newton - ic_par = %.3g, newton - lcph(y ~ 1) = %.3g, lcph(y ~ 1) - lcfit(y) = %.3g",
                s[["newton"]] - s[["reference"]], s[["newton"]] - s[["ic_par"]],
                s[["newton"]] - s[["null"]], s[["null"]] - s[["lcfit"]]))
    say(sprintf("  reported - scored: newton %.2g, reference %.2g", nw$loglik - s[["newton"]],
                if (is.null(rf)) NA_real_ else rf$loglik - s[["reference"]]))
  }
}

if ("small" %in% what) {
  compare <- function(label, y, d, x) {
    a <- guard(lcph(y ~ x1 + x2, data = d, engine = "newton"))
    b <- guard(lcph(y ~ 1, data = d, engine = "newton"))
    u <- guard(lcfit(y))
    err <- function(f) if (inherits(f, "error")) conditionMessage(f) else ""
    sc <- function(f) if (inherits(f, "error")) NA_real_ else score_lc(f, d$left, d$right, x)
    data.frame(set = label, x_minus_1 = sc(a) - sc(b), null_minus_lcfit = sc(b) - sc(u),
               x_conv = if (inherits(a, "error")) NA else a$converged,
               null_conv = if (inherits(b, "error")) NA else b$converged,
               lcfit_conv = if (inherits(u, "error")) NA else u$converged,
               error = paste(err(a), err(b), err(u)))
  }
  rows <- list()
  for (r in 1:40) {
    d <- sim_ph_interval(300, 1000 + r)
    y <- Surv(d$left, ifelse(is.infinite(d$right), NA, d$right), type = "interval2")
    rows[[length(rows) + 1L]] <- compare(paste("interval", r), y, d, cbind(d$x1, d$x2))
  }
  set.seed(2024)
  for (r in 1:60) {
    n <- sample(300:500, 1L); x1 <- rnorm(n); x2 <- rbinom(n, 1, 0.5)
    t <- (rexp(n) / exp(0.5 * x1 - 0.5 * x2))^(1 / 1.5); cens <- rexp(n, 0.35)
    d <- data.frame(time = round(pmin(t, cens), 4) + 1e-4, status = as.integer(t <= cens), x1 = x1, x2 = x2)
    d$left <- d$time; d$right <- ifelse(d$status == 1L, d$time, Inf)
    y <- Surv(d$time, d$status)
    rows[[length(rows) + 1L]] <- compare(paste("right-censored", r), y, d, cbind(d$x1, d$x2))
  }
  tab <- do.call(rbind, rows)
  bad <- tab[!(tab$x_minus_1 >= -1e-6 & abs(tab$null_minus_lcfit) <= 1e-6) | is.na(tab$x_minus_1) |
               is.na(tab$null_minus_lcfit) | nzchar(trimws(tab$error)) | !tab$x_conv %in% TRUE, ]
  for (kind in c("interval", "right-censored")) {
    k <- startsWith(tab$set, kind)
    say(sprintf(paste0("%s sets: %d; lcph(y ~ x) below lcph(y ~ 1) by > 1e-6: %d (min x - 1 %.3g); ",
                       "|lcph(y ~ 1) - lcfit(y)| > 1e-6: %d (max %.3g); errors %d; not converged (y ~ x) %d"),
                kind, sum(k), sum(tab$x_minus_1[k] < -1e-6, na.rm = TRUE), min(tab$x_minus_1[k], na.rm = TRUE),
                sum(abs(tab$null_minus_lcfit[k]) > 1e-6, na.rm = TRUE),
                max(abs(tab$null_minus_lcfit[k]), na.rm = TRUE),
                sum(nzchar(trimws(tab$error[k]))), sum(!tab$x_conv[k] %in% TRUE)))
  }
  if (nrow(bad)) { say("sets outside the targets or with an error:"); print(bad, row.names = FALSE, digits = 4) }
}
say("command: TARVEMIX_PH_REFERENCE_MAX=", reference_max,
    " R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla bench/acceptance_ph_loglik.R ",
    paste(what, collapse = " "))
