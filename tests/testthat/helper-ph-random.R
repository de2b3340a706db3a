# Random small proportional-hazards data sets of every censoring kind, with
# 0 to 3 covariates: Weibull PH times (log-concave baseline), moderate
# effects and sizes that keep the likelihood's maximum finite.
random_ph_data <- function(seed) {
  set.seed(seed)
  kind <- c("exact", "right", "left", "interval", "current", "mixed")[seed %% 6 + 1]
  k <- seed %% 4
  n <- if (kind %in% c("current", "left")) sample(60:150, 1) else sample(20:150, 1)
  X <- matrix(stats::rnorm(n * k), n, k)
  if (k) colnames(X) <- paste0("x", seq_len(k))
  beta <- stats::runif(k, -0.9, 0.9)
  lp <- if (k) drop(X %*% beta) else rep(0, n)
  shape <- stats::runif(1, 1, 3)
  # Weibull PH: S(t | x) = exp(-t^shape exp(lp)), log-concave baseline.
  t <- (stats::rexp(n) / exp(lp))^(1 / shape)
  step <- 0.01
  up <- function(v) pmax(step, ceiling(v / step) * step)
  if (kind == "exact") {
    L <- R <- up(t)
  } else if (kind == "right") {
    c <- up(stats::rexp(n, 0.7))
    L <- pmin(up(t), c)
    R <- ifelse(up(t) <= c, L, NA)
  } else if (kind == "left") {
    c <- up(stats::runif(n, 0.2, 2.5))
    L <- ifelse(t <= c, NA, up(t))
    R <- ifelse(t <= c, c, up(t))
  } else if (kind == "interval") {
    w <- stats::runif(1, 0.1, 0.5)
    L <- round(floor(t / w) * w, 8)
    R <- round(L + w, 8)
    R[stats::runif(n) < 0.15] <- NA
  } else if (kind == "current") {
    c <- up(stats::runif(n, 0.2, 2))
    L <- ifelse(t <= c, NA, c)
    R <- ifelse(t <= c, c, NA)
  } else {
    L <- floor(t * 4) / 4
    R <- L + 0.25
    ex <- stats::runif(n) < 0.3
    L[ex] <- R[ex] <- up(t[ex])
    R[stats::runif(n) < 0.1 & !ex] <- NA
    L[L == 0] <- NA
  }
  d <- cbind(data.frame(L = L, R = R), as.data.frame(X))
  rhs <- if (k) paste(colnames(X), collapse = " + ") else "1"
  list(data = d, formula = stats::as.formula(paste("Surv(L, R, type = 'interval2') ~", rhs)),
       kind = kind, k = k)
}
